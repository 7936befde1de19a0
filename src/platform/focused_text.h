#pragma once
// Reading the selected text of the focused element of another application
// through the desktop's accessibility interface. Safe from any thread.

#include <memory>
#include <string>

namespace platform {

struct FocusedTextAnswer {
  enum class Kind {
    Failed,         // no focused element, or the application did not answer in time
    SelectedText,   // `text` is the selected text ("" when the selection is empty)
    SelectedRange,  // only the selection's range was readable; its length is `rangeLength`
  };
  Kind kind = Kind::Failed;
  std::string text;
  long rangeLength = 0;
};

class FocusedText {
 public:
  virtual ~FocusedText() = default;
  // Asks the application with process id `pid`, waiting at most `timeoutSeconds`.
  virtual FocusedTextAnswer selection(int pid, double timeoutSeconds) = 0;

  static FocusedText& shared();
  static void setShared(std::shared_ptr<FocusedText> reader);
};

}  // namespace platform
