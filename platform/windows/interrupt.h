// The files that an interrupt from the console removes before the program
// ends: a result's temporary file, and a new result's name while it is
// still empty. Without this, Ctrl+C, Ctrl+Break or a closed console ends
// the program wherever it is and leaves such files behind.
#ifndef LOGCOLLECTOR_PLATFORM_WINDOWS_INTERRUPT_H_
#define LOGCOLLECTOR_PLATFORM_WINDOWS_INTERRUPT_H_

#include <windows.h>

#include <string>

namespace platform {

// While an object of this class lives, an interrupt waits: the handler
// runs only once the steps made under it are all done or all undone.
// Holding it is what makes "a file is on disk" and "the handler knows of
// it" one step. Not copyable.
class InterruptsHeldOff {
 public:
  InterruptsHeldOff();
  ~InterruptsHeldOff();
  InterruptsHeldOff(const InterruptsHeldOff&) = delete;
  InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;
};

// Installs the handler now rather than at the first file it must know
// of, so that a handler installed after it is asked first.
void InstallInterruptHandler();

// Hands the handler a temporary file, open through `file` (with DELETE
// access): an interrupt marks it for deletion through that handle, so it
// goes when the program ends. Call under InterruptsHeldOff, right after
// the file is made. Returns the slot taken, -1 when none was free.
int HoldTemporaryFile(HANDLE file);

// Hands the handler a new file's name, `path` as the wide calls take it:
// an interrupt removes that file if it is still empty. Call under
// InterruptsHeldOff. Returns the slot taken, -1 when none was free.
int HoldClaimedName(const std::wstring& path);

// Gives a slot back (-1: none), once its file is gone, renamed or full.
// Call under InterruptsHeldOff.
void ReleaseSlot(int slot);

// The status with which an interrupted program ends, as Windows ends a
// program that Ctrl+C stops.
inline constexpr DWORD kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

}  // namespace platform

#endif  // LOGCOLLECTOR_PLATFORM_WINDOWS_INTERRUPT_H_
