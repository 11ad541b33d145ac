// Toasts through the Windows Runtime, reached as plain COM: the program needs neither the
// runtime's headers nor its import library, and still starts where the runtime is missing.
#pragma once

#include <string>
#include <string_view>

namespace lw::os::win {

// The toast document: the generic template, the title as heading and the body below it.
std::string toast_xml(std::string_view title, std::string_view body);

// Shows one toast under the application user model id, whose name and picture Windows
// reads from the id's registration. False on any failure, a system without toasts
// included. The runtime is entered on the calling thread for the length of the call.
bool show_toast(const std::string& app_id, const std::string& title, const std::string& body) noexcept;

}  // namespace lw::os::win
