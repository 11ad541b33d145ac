// The phone's half of the interop check with the laptop's sealing code:
//   node interop.mjs <key, base64url> <sealed command> <command topic>
// prints the command's plaintext on the first line and, on the second, a reply sealed for
// the reply topic: {"ok":true,"panel":{"host":<dev>},"re":<n>,"t":<t>} from the command.
import { COMMAND_LABEL, REPLY_LABEL, parseKey, seal, topicFor, unseal } from "../../web/remote/seal.js";

const [keyText, sealed, topic] = process.argv.slice(2);
const key = parseKey(keyText);
if (!key) {
  console.error("not a 32-byte base64url key");
  process.exit(2);
}
const ownTopic = await topicFor(COMMAND_LABEL, key);
if (ownTopic !== topic) {
  console.error(`command topic differs: page ${ownTopic}, laptop ${topic}`);
  process.exit(3);
}
const plaintext = await unseal(sealed, key, topic);
if (plaintext === null) {
  console.error("the page could not unseal the command");
  process.exit(4);
}
const command = JSON.parse(plaintext);
const reply = JSON.stringify({ ok: true, panel: { host: command.dev }, re: command.n, t: command.t });
process.stdout.write(plaintext + "\n" + (await seal(reply, key, await topicFor(REPLY_LABEL, key))) + "\n");
