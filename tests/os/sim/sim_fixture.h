// A simulated laptop backed by a file in a fresh folder, and a test's hands on that file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json_file.h"
#include "os/sim/sim_machine.h"
#include "settings/files.h"
#include "support/temp_dir.h"

namespace lw::test {

class SimFileTest : public ::testing::Test {
 protected:
  // The file as a person or another process would write it.
  void write_text(const std::string& text) { ASSERT_FALSE(write_atomic(path, text)); }
  void write_doc(const OrderedJson& doc) { write_text(to_file_text(doc)); }
  // Reads the file, lets `edit` change it, writes it back: an outside edit.
  template <typename Edit>
  void edit_file(Edit edit) {
    OrderedJson doc = on_disk();
    edit(doc);
    write_doc(doc);
  }
  std::string text_on_disk() { return read_file(path).value_or("<unreadable>"); }
  OrderedJson on_disk() { return parse_json(text_on_disk()).value_or(OrderedJson()); }
  // The default laptop with a few members replaced, written to the file.
  template <typename Edit>
  void write_default_with(Edit edit) {
    OrderedJson doc = os::default_machine();
    edit(doc);
    write_doc(doc);
  }

  TempDir dir;
  std::filesystem::path path = dir / "laptop.json";
};

}  // namespace lw::test
