// The phone page's sealing and link reading, checked against Node's own crypto module.
// Run: node tests/web/seal_test.mjs (exit code 0 when every check passes).
import assert from "node:assert/strict";
import { createCipheriv, createDecipheriv, createHash, randomBytes } from "node:crypto";
import { test } from "node:test";

import {
  COMMAND_LABEL,
  REPLY_LABEL,
  b64uDecode,
  b64uEncode,
  parseKey,
  seal,
  topicFor,
  unseal,
} from "../../web/remote/seal.js";
import { DEFAULT_RELAY, cleanLabel, commandText, parseLink } from "../../web/remote/app.js";

const key = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff);
const otherKey = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);

function expectedTopic(label, keyBytes) {
  const digest = createHash("sha256").update(Buffer.from(label, "utf8")).update(keyBytes).digest("hex");
  return "lidwarden-" + digest.slice(0, 24);
}

// Sealed by Node's own AES-GCM, with a chosen nonce, as the laptop lays it out.
function sealByHand(plainBytes, keyBytes, topic, nonce = Buffer.from("0123456789ab")) {
  const cipher = createCipheriv("aes-256-gcm", keyBytes, nonce);
  cipher.setAAD(Buffer.from(topic, "utf8"));
  const body = Buffer.concat([cipher.update(plainBytes), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]).toString("base64url");
}

function openByHand(text, keyBytes, topic) {
  const bytes = Buffer.from(text, "base64url");
  const decipher = createDecipheriv("aes-256-gcm", keyBytes, bytes.subarray(0, 12));
  decipher.setAAD(Buffer.from(topic, "utf8"));
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  return Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString("utf8");
}

test("topics are the first 24 hex digits of SHA-256 over label and key", async () => {
  for (const [label, keyBytes] of [
    [COMMAND_LABEL, key],
    [REPLY_LABEL, key],
    [COMMAND_LABEL, otherKey],
  ]) {
    const topic = await topicFor(label, keyBytes);
    assert.equal(topic, expectedTopic(label, keyBytes));
    assert.match(topic, /^lidwarden-[0-9a-f]{24}$/);
  }
  // The laptop's own tests pin the same values for an all-zero key.
  assert.equal(await topicFor(COMMAND_LABEL, new Uint8Array(32)), "lidwarden-bbe737afe319fed2a22d8c86");
  assert.equal(await topicFor(REPLY_LABEL, new Uint8Array(32)), "lidwarden-b3fcfc65085654fad6725e7d");
});

test("base64url matches Node's encoder and refuses padding and foreign characters", () => {
  for (let n = 0; n <= 40; n++) {
    const bytes = randomBytes(n);
    const text = b64uEncode(bytes);
    assert.equal(text, bytes.toString("base64url"));
    assert.deepEqual(Buffer.from(b64uDecode(text)), bytes);
  }
  for (const bad of ["AA==", "AAA=", "A", "AAAAA", "AA AA", "AA+A", "AA/A", "AAé"]) {
    assert.equal(b64uDecode(bad), null, bad);
  }
  assert.equal(parseKey(Buffer.from(key).toString("base64url") + "\n")?.length, 32);
  for (const bad of [Buffer.alloc(31).toString("base64url"), Buffer.alloc(33).toString("base64url"), ""]) {
    assert.equal(parseKey(bad), null);
  }
});

test("a sealed text is nonce, ciphertext and tag, readable by Node's AES-GCM", async () => {
  const topic = await topicFor(COMMAND_LABEL, key);
  const plaintext = '{"n":"a1","t":1765700000,"cmd":"panel","args":{},"dev":"Ana’s phone ☕"}';
  const sealed = await seal(plaintext, key, topic);
  assert.match(sealed, /^[A-Za-z0-9_-]+$/);
  assert.equal(Buffer.from(sealed, "base64url").length, 12 + Buffer.byteLength(plaintext) + 16);
  assert.equal(openByHand(sealed, key, topic), plaintext);
  assert.equal(await unseal(sealed, key, topic), plaintext);
  assert.notEqual(await seal(plaintext, key, topic), sealed, "every seal draws a fresh nonce");
  // And the other way round, with surrounding white space as a relay may add.
  assert.equal(await unseal(`  ${sealByHand(Buffer.from(plaintext), key, topic)}\n`, key, topic), plaintext);
  // The empty plaintext is the shortest text there is: 28 bytes.
  assert.equal(await unseal(sealByHand(Buffer.alloc(0), key, topic), key, topic), "");
});

test("anything but an intact text for this key and topic gives null", async () => {
  const command = await topicFor(COMMAND_LABEL, key);
  const reply = await topicFor(REPLY_LABEL, key);
  // 40 bytes sealed: 54 characters, which a padding encoder would follow with "==".
  const good = sealByHand(Buffer.from('{"ok":false}'), key, reply);
  const bytes = Buffer.from(good, "base64url");
  const flipped = (at) => {
    const copy = Buffer.from(bytes);
    copy[at] ^= 1;
    return copy.toString("base64url");
  };
  const cases = [
    ["reply text read on the command topic", good, key, command],
    ["other key", good, otherKey, reply],
    ["nonce changed", flipped(0), key, reply],
    ["ciphertext changed", flipped(12), key, reply],
    ["tag changed", flipped(bytes.length - 1), key, reply],
    ["padding", good + "==", key, reply],
    ["foreign character", "+" + good.slice(1), key, reply],
    ["27 bytes", bytes.subarray(0, 27).toString("base64url"), key, reply],
    ["one character too many", good + "A", key, reply],
    ["empty", "", key, reply],
    ["not UTF-8", sealByHand(Buffer.from([0x7b, 0xff, 0x7d]), key, reply), key, reply],
    ["over 65536 bytes", sealByHand(Buffer.alloc(65536 - 27, 0x61), key, reply), key, reply],
    ["not a string", null, key, reply],
  ];
  for (const [what, text, keyBytes, topic] of cases) {
    assert.equal(await unseal(text, keyBytes, topic), null, what);
  }
  assert.equal(await unseal(good, key, reply), '{"ok":false}', "the untouched text opens");
  const largest = sealByHand(Buffer.alloc(65536 - 28, 0x61), key, reply);
  assert.equal((await unseal(largest, key, reply))?.length, 65536 - 28);
});

test("the pairing link gives the key and the relay, percent-decoded", () => {
  const keyText = Buffer.from(key).toString("base64url");
  const cases = [
    [`#k=${keyText}`, { key: keyText, relay: DEFAULT_RELAY }],
    [`#k=${keyText}&s=https%3A%2F%2Frelay.example.org%3A8443`, { key: keyText, relay: "https://relay.example.org:8443" }],
    [`#k=${keyText}&s=https%3A%2F%2Frelay.example.org%2F`, { key: keyText, relay: "https://relay.example.org" }],
    [`#k=${keyText}&s=http%3A%2F%2F127.0.0.1%3A8080`, { key: keyText, relay: "http://127.0.0.1:8080" }],
    [`#k=${keyText}&s=http%3A%2F%2Frelay.example.org`, { key: keyText, relay: null }],
    [`#k=${keyText}&s=javascript%3Aalert(1)`, { key: keyText, relay: null }],
    [`#k=${keyText}&s=%ZZ`, { key: keyText, relay: null }],
    [`#k=${keyText.slice(1)}`, { key: null, relay: DEFAULT_RELAY }],
    [`#k=${keyText}%3D`, { key: null, relay: DEFAULT_RELAY }],
    ["", null],
    ["#s=https%3A%2F%2Frelay.example.org", null],
  ];
  for (const [hash, expected] of cases) assert.deepEqual(parseLink(hash), expected, hash);
});

test("a command is compact JSON in the laptop's member order", () => {
  const text = commandText("wake", { minutes: 60 }, " Ana\u0007’s phone ", 1765700000999, "id-1");
  assert.equal(text, '{"n":"id-1","t":1765700000,"cmd":"wake","args":{"minutes":60},"dev":"Ana’s phone"}');
  assert.equal(commandText("panel", undefined, "\u0001", 0, "x"), '{"n":"x","t":0,"cmd":"panel","args":{}}');
  assert.equal(cleanLabel("x".repeat(50) + "\u0085"), "x".repeat(40));
  assert.match(JSON.parse(commandText("panel", {}, "P")).n, /^[A-Za-z0-9_-]{22}$/);
});
