// How every file the program keeps is written: whole, so that a reader sees either the
// old content or the new.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lw {

// The temporary name write_atomic uses: the extension replaced by "tmp" and the process
// id (config.json -> config.tmp4242), or ".tmp<pid>" appended to a name without one.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint32_t pid);

// Writes a whole file so that a reader sees either the old or the new content: a
// temporary file in the same folder, flushed to disk, then moved over the target.
// Returns the error of the first failing step; the target then keeps its old bytes and
// the temporary is removed, so a failed write never leaves half a file behind.
std::optional<std::string> write_atomic(const std::filesystem::path& path, std::string_view content);

// The same without the flush to disk, for files rewritten so often that forcing each
// write out would cost battery (the heartbeat).
std::optional<std::string> write_replacing(const std::filesystem::path& path, std::string_view content);
// The same through a temporary name the caller made once (temp_path_for(path, own pid)).
std::optional<std::string> write_replacing_through(const std::filesystem::path& path, const std::filesystem::path& temp,
                                                   std::string_view content);

// os::write_file for writers that need their own temporary name or write in place: it
// answers to the disk check below as write_atomic does.
std::optional<std::string> write_file_checked(const std::filesystem::path& path, std::string_view content,
                                              bool flush);

// Whether a write of `path` would find the disk full: the system's words, or nothing.
std::optional<std::string> disk_full_for(const std::filesystem::path& path);

// A disk that can fill up on demand, for the simulated laptop: asked with each file about
// to be written; words mean the disk is full, and they are what the system says then
// ("There is not enough space on the disk."). A write that finds the disk full gets part
// of its content into the file and then fails with "write: " and those words, as a real
// full disk does. One check for the whole process; an empty function removes it. Any
// thread may write while it is in place.
using DiskCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;
void set_disk_check(DiskCheck check);

// Room freed on that full disk (a file made smaller): writes that fit in it go through,
// each taking its size off, as on a real disk. Installing or removing a check empties it.
void give_room_on_full_disk(std::uint64_t bytes);
// While the check finds the disk full for `path`: the room left on it. Nothing otherwise
// (then the file system's own figure holds).
std::optional<std::uint64_t> room_on_full_disk(const std::filesystem::path& path);

}  // namespace lw
