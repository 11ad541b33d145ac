/*
 * Checks the line-based editing of Codex's config.toml, which changes two top-level keys and must
 * leave the other text alone. The first tests call the scanner and the line functions directly, to
 * show that text inside strings, arrays, comments and tables is not taken for a top-level key. The
 * last one runs turn_on and restore on a real file, comparing bytes at each stage and, where
 * Python is available, the parsed values too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "approve/toml_lines.h"
#include "tests/approve/approve_rig.h"

namespace lw::approve {
namespace {

// Joins each key to its line number, counted from 0, so one comparison covers both: "a = 1\nb = 2"
// gives "a@0" and "b@1".
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& entry : top_level_keys(split_lines(text))) out.push_back(entry.key + "@" + std::to_string(entry.line));
  return out;
}

TEST(ApproveToml, TopLevelKeysStepOverValuesCommentsAndTables) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"plain", "model = \"o3\"\napproval_policy = \"on-request\"\n", {"model@0", "approval_policy@1"}},
      {"quoted keys, = inside a quoted key",
       "\"approval_policy\" = \"x\"\n'sandbox_mode' = 'y'\n\"a=b\" = 1\n\" = 2",
       {"approval_policy@0", "sandbox_mode@1", "a=b@2"}},
      {"comments and blank lines", "# approval_policy = \"x\"\n\n   \n  key = 1 # a = b", {"key@3"}},
      {"a table header ends the top level", "a = 1\n[profiles.x]\napproval_policy = \"never\"\nb = 2", {"a@0"}},
      {"multi-line basic string", "notes = \"\"\"\napproval_policy = \"x\"\n[t]\n\"\"\"\nb = 2", {"notes@0", "b@4"}},
      {"multi-line literal string", "notes = '''\nsandbox_mode = 1\n'''\nc = 3", {"notes@0", "c@3"}},
      {"triple quotes opened and closed on one line", "x = \"\"\"one\"\"\"\ny = '''two'''\nz = 3",
       {"x@0", "y@1", "z@2"}},
      {"multi-line array with brackets in strings and nested arrays",
       "list = [\n  \"a=b\",\n  [1, 2],\n  \"]\", '[',\n]\nz = 1", {"list@0", "z@5"}},
      {"a bracket in a comment does not count", "list = [ # [\n  1,\n]\nw = 2", {"list@0", "w@3"}},
      {"escaped quote inside a basic string", "list = [\"a\\\"b[\",\nx = 1\n]\nv = 1", {"list@0", "v@3"}},
      {"CRLF lines", "a = 1\r\n\r\n[t]\r\nb = 2\r\n", {"a@0"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(keys_of(c.text), c.keys);
  }
}

TEST(ApproveToml, LinesKeepTheirCarriageReturnAndTheFileItsTrailingNewline) {
  // Lines are split at \n alone, so the \r stays part of the line and returns with it when the
  // line is put back.
  EXPECT_EQ(top_level_line("a = 1\r\napproval_policy = 'x'\r\n", "approval_policy"), "approval_policy = 'x'\r");
  // The byte-order mark belongs to the file and not to its first line, so it is left out here,
  // while the leading spaces are kept.
  EXPECT_EQ(top_level_line("\xEF\xBB\xBF  approval_policy = 'x'", "approval_policy"), "  approval_policy = 'x'");
  EXPECT_EQ(top_level_line("[t]\napproval_policy = 'x'", "approval_policy"), std::nullopt);
  // Passing nullopt removes the line together with its newline, so a file holding only that line
  // becomes empty, not a lone "\n".
  EXPECT_EQ(set_top_level_line("a = 1\n", "a", std::nullopt).text, "");
  EXPECT_EQ(set_top_level_line("a = 1\nb = 2\n", "a", std::nullopt).text, "b = 2\n");
}

// Turned on and back off through the real files: the exact bytes while on, the exact
// original bytes afterwards, and Python's own TOML reader agreeing on the values.
TEST(ApproveToml, TurnedOnAndBackKeepsEveryOtherByte) {
  const std::string never = "approval_policy = \"never\"";
  const std::string full = "sandbox_mode = \"danger-full-access\"";
  const struct {
    const char* what;
    std::optional<std::string> original;
    std::string on;
    // Used only when original is nullopt; the other rows are compared with their original text.
    std::string after;
  } cases[] = {
      {"missing file", std::nullopt, full + "\n" + never, ""},
      {"empty file", "", full + "\n" + never, ""},
      {"both keys set, tables after",
       "model = \"o3\"\napproval_policy = \"on-request\"\nsandbox_mode = \"workspace-write\"\n\n[mcp_servers.x]\n"
       "command = \"y\"\n",
       "model = \"o3\"\n" + never + "\n" + full + "\n\n[mcp_servers.x]\ncommand = \"y\"\n", ""},
      {"keys only inside a table",
       "model = \"o3\"\n\n[profiles.fast]\napproval_policy = \"on-failure\"\nsandbox_mode = \"read-only\"\n",
       full + "\n" + never + "\nmodel = \"o3\"\n\n[profiles.fast]\napproval_policy = \"on-failure\"\n"
              "sandbox_mode = \"read-only\"\n",
       ""},
      {"quoted key", "\"approval_policy\" = \"untrusted\"\n", full + "\n" + never + "\n", ""},
      {"= inside a multi-line string and a multi-line array",
       "instructions = \"\"\"\napproval_policy = \"on-request\"\n\"\"\"\nwritable_roots = [\n  \"sandbox_mode = x\",\n]\n",
       full + "\n" + never +
           "\ninstructions = \"\"\"\napproval_policy = \"on-request\"\n\"\"\"\nwritable_roots = [\n"
           "  \"sandbox_mode = x\",\n]\n",
       ""},
      {"multi-line literal string",
       "prompt = '''\nsandbox_mode = \"read-only\"\n[x]\n'''\napproval_policy = 'on-request'\n",
       full + "\nprompt = '''\nsandbox_mode = \"read-only\"\n[x]\n'''\n" + never + "\n", ""},
      {"CRLF lines", "model = \"o3\"\r\napproval_policy = \"on-request\"\r\n",
       full + "\nmodel = \"o3\"\r\n" + never + "\n", ""},
      {"byte-order mark", "\xEF\xBB\xBF" "approval_policy = \"on-request\"\nmodel = \"o3\"",
       "\xEF\xBB\xBF" + full + "\n" + never + "\nmodel = \"o3\"", ""},
      {"comment first, no trailing newline", "# mine\nmodel = \"o3\"", full + "\n" + never + "\n# mine\nmodel = \"o3\"",
       ""},
  };
  // Without Python the byte comparisons still run for each case, and the skip is reported only at
  // the end.
  const bool peer = test::python().has_value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Rig rig;
    std::optional<std::filesystem::path> before;
    if (c.original) {
      test::put_bytes(rig.paths.codex_config, *c.original);
      before = rig.dir / "before.toml";
      test::put_bytes(*before, *c.original);
    }
    EXPECT_EQ(rig.approve.turn_on(ApproveEnd::manual, 1000).substr(0, 4), "On. ");
    // A key already at the top level is replaced where it stands. A missing one goes to the very
    // top, after any byte-order mark, because below a table header it would belong to that table.
    // In the CRLF case our line ends in a bare \n; the saved line still holds its \r, so restoring
    // brings back the exact bytes.
    EXPECT_EQ(rig.codex(), c.on);
    if (peer) {
      EXPECT_EQ(test::toml_verdict(before, rig.paths.codex_config, "on"), "ok");
    }
    EXPECT_EQ(rig.approve.restore(), std::nullopt);
    EXPECT_EQ(rig.codex(), c.original.value_or(c.after));
    if (peer) {
      EXPECT_EQ(test::toml_verdict(before, rig.paths.codex_config, "same"), "ok");
    }
    EXPECT_FALSE(rig.approve.is_on());
  }
  if (!peer) GTEST_SKIP() << "python3 (tomllib) checks run on Linux only";
}

}  // namespace
}  // namespace lw::approve
