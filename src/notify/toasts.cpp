#include "notify/toasts.h"

#include <system_error>

#include "common/paths.h"
#include "icon/picture.h"
#include "os/file_writes.h"
#include "os/os.h"

namespace lw {

void show_toasts(std::vector<Toast>& queue, const std::filesystem::path& data_dir, os::Registry& registry,
                 os::Notifier& notifier) {
  if (queue.empty()) return;
  const std::vector<Toast> batch = std::move(queue);
  queue.clear();
  const std::filesystem::path icon = data_dir / kIconFile;
  for (const Toast& toast : batch) {
    std::error_code ec;
    // Drawn once; a picture the user replaced stays theirs. Written whole: half a picture
    // left by a full disk would count as theirs for ever.
    if (!std::filesystem::exists(icon, ec) && !ec) (void)write_atomic(icon, encode_png(draw_app_icon()));
    (void)registry.set_string(kAppIdKey, "DisplayName", "Lidwarden");
    (void)registry.set_string(kAppIdKey, "IconUri", path_to_utf8(icon));
    (void)notifier.show(kAppUserModelId, toast.title, toast.body, icon);
  }
}

}  // namespace lw
