// The terminal put back in a hurry, for the handlers of the signals that end the
// process and for std::terminate: safe to call from a signal handler.
#pragma once

namespace vorak::platform {

// Puts back the user's terminal modes (when VORAK holds them) and sends the bytes that
// end any escape sequence, drop a scroll region, reset the attributes and show the
// cursor. Async-signal-safe; does nothing when no terminal is open.
void giveBackTerminalInEmergency() noexcept;

}  // namespace vorak::platform
