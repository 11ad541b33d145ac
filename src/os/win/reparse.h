// Links and junctions: reparse points of the name-surrogate kind, which stand for another
// name. Other reparse points (cloud placeholders, deduplicated files) are the file itself.
#pragma once

#include <windows.h>

namespace lw::os::win {

inline bool is_name_surrogate(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag) != 0;
}

// The attributes and reparse tag of an open handle; false when they cannot be read.
inline bool attributes_of(HANDLE handle, DWORD& attributes, DWORD& reparse_tag) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return false;
  attributes = info.FileAttributes;
  reparse_tag = info.ReparseTag;
  return true;
}

}  // namespace lw::os::win
