// Whose a process is: the user of its access token. The session alone does not tell: a
// program started with "Run as different user" runs in the person's desktop session under
// another account.
#pragma once

#include <windows.h>

namespace lw::os::win {

// True when the process's token has the user this program runs as (TokenUser, compared
// with EqualSid). False when either token cannot be read: a process whose owner is
// unknown is not taken for the person's. `process` needs
// PROCESS_QUERY_LIMITED_INFORMATION.
bool runs_as_our_user(HANDLE process);

}  // namespace lw::os::win
