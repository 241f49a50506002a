#pragma once

#include <exception>
#include <string>
#include <utility>

// The application object: its title, the program file's path, the request to
// terminate, and the default exception box through which every handler's
// failure reaches the user.
class TApplication {
 public:
  static TApplication& Instance();

  std::string Title;

  // Full path of the program file (resolved through /proc/self/exe).
  std::string ExeName() const;
  // Tests point the program's folder elsewhere; an empty text restores the real one.
  void OverrideExeName(std::string path) { exeOverride_ = std::move(path); }

  // Asks the message loop to end once the current event has been handled. Never refused.
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ResetTerminated() { terminated_ = false; }

  // The default exception box: caption Title, error icon, one OK button, the
  // error's text with a full stop added when its last character sorts after ".".
  // The silent abort (EAbort) is dropped without a box.
  void HandleException(const std::exception& e);

  // Runs one handler; whatever it raises is shown in the default exception box and
  // the message loop goes on. No exception ever leaves this call.
  template <typename F>
  void Guarded(F&& handler) noexcept {
    try {
      std::forward<F>(handler)();
    } catch (const std::exception& e) {
      HandleException(e);
    } catch (...) {
      ShowExceptionText("Unknown exception");
    }
  }

 private:
  void ShowExceptionText(const std::string& text) noexcept;
  std::string exeOverride_;
  bool terminated_ = false;
};

inline TApplication& Application() {
  return TApplication::Instance();
}

// The folder of a program file: the path cut after its last "/", keeping the "/".
std::string ProgramFolder(const std::string& exePath);

// Where the file dialogs start: the program's folder when the user may write
// there; otherwise (a program installed for all users) the user's own folder for
// music (XDG), or the home folder when there is none. Ends with "/".
std::string DialogStartFolder(const std::string& programFolder);

// The exception box's text: a full stop is added when the last character sorts after ".".
std::string WithFullStop(const std::string& message);
