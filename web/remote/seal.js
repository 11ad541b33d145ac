// Sealing for the relay: topic names derived from the phone's key, and texts sealed with
// AES-256-GCM under that key, bound to the topic they travel on. The laptop does the
// same on its side, so every detail here is part of the wire format.
// Runs in the browser and in Node (both give globalThis.crypto.subtle).

export const COMMAND_LABEL = "lidwarden/cmd/v1";
export const REPLY_LABEL = "lidwarden/reply/v1";
export const KEY_BYTES = 32;
const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const MIN_SEALED = NONCE_BYTES + TAG_BYTES;
const MAX_SEALED = 65536;

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const DECODE = new Int8Array(128).fill(-1);
for (let i = 0; i < ALPHABET.length; i++) DECODE[ALPHABET.charCodeAt(i)] = i;

const encoder = new TextEncoder();

function subtle() {
  const s = globalThis.crypto && globalThis.crypto.subtle;
  if (!s) throw new Error("this browser has no WebCrypto (the page must be opened over HTTPS)");
  return s;
}

// base64url without padding.
export function b64uEncode(bytes) {
  let out = "";
  let i = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63] + ALPHABET[v & 63];
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const v = bytes[i] << 16;
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63];
  } else if (rest === 2) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += ALPHABET[v >> 18] + ALPHABET[(v >> 12) & 63] + ALPHABET[(v >> 6) & 63];
  }
  return out;
}

// Only the alphabet: padding, white space or a length that leaves one lone character
// give null, as on the laptop.
export function b64uDecode(text) {
  if (typeof text !== "string" || text.length % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((text.length * 3) / 4));
  let bits = 0;
  let held = 0;
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? DECODE[c] : -1;
    if (v < 0) return null;
    bits = ((bits << 6) | v) & 0xffffff;
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[n++] = (bits >> held) & 0xff;
    }
  }
  return out.subarray(0, n);
}

// The phone's key from the pairing link: exactly 32 bytes once decoded, else null.
export function parseKey(text) {
  const bytes = b64uDecode(String(text ?? "").trim());
  return bytes && bytes.length === KEY_BYTES ? bytes : null;
}

function concat(a, b) {
  const out = new Uint8Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// "lidwarden-" and the first 24 hex digits of SHA-256(label bytes, key bytes).
export async function topicFor(label, keyBytes) {
  const digest = await subtle().digest("SHA-256", concat(encoder.encode(label), keyBytes));
  return "lidwarden-" + hex(new Uint8Array(digest)).slice(0, 24);
}

function importKey(keyBytes, use) {
  return subtle().importKey("raw", keyBytes, { name: "AES-GCM" }, false, [use]);
}

// base64url(nonce || ciphertext || tag), with the topic name as associated data so a
// text cannot be moved to the other topic.
export async function seal(plaintext, keyBytes, topic) {
  const nonce = globalThis.crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
  const key = await importKey(keyBytes, "encrypt");
  const sealed = await subtle().encrypt(
    { name: "AES-GCM", iv: nonce, additionalData: encoder.encode(topic), tagLength: 128 },
    key,
    encoder.encode(plaintext),
  );
  return b64uEncode(concat(nonce, new Uint8Array(sealed)));
}

// The plaintext of a text sealed for `topic` under the key; null for anything else.
export async function unseal(text, keyBytes, topic) {
  try {
    if (typeof text !== "string") return null;
    const trimmed = text.trim();
    if (trimmed.length > Math.ceil((MAX_SEALED * 4) / 3)) return null;
    const bytes = b64uDecode(trimmed);
    if (!bytes || bytes.length < MIN_SEALED || bytes.length > MAX_SEALED) return null;
    const key = await importKey(keyBytes, "decrypt");
    const plain = await subtle().decrypt(
      { name: "AES-GCM", iv: bytes.subarray(0, NONCE_BYTES), additionalData: encoder.encode(topic), tagLength: 128 },
      key,
      bytes.subarray(NONCE_BYTES),
    );
    return new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(plain);
  } catch {
    return null;
  }
}
