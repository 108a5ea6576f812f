// The line editor on libedit: emacs-style editing keys, a history recalled
// with the arrow keys, and the user's ~/.editrc.
#include <histedit.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/line_editor.h"

namespace vfimg {
namespace {

constexpr int kHistorySize = 500;

class LibeditLineEditor final : public LineEditor {
 public:
  LibeditLineEditor() {
    HistEvent event;
    history_ = history_init();
    history(history_, &event, H_SETSIZE, kHistorySize);
    history(history_, &event, H_SETUNIQUE, 1);
    const char* file = std::getenv(kHistoryFileVariable);
    if (file != nullptr && *file != '\0') {
      history_file_ = file;
      history(history_, &event, H_LOAD, file);  // a missing file starts an empty history
    }
    editor_ = el_init("vfimg", stdin, stdout, stderr);
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &LibeditLineEditor::prompt_of);
    el_set(editor_, EL_EDITOR, "emacs");
    // libedit restores the terminal around stops and redraws after a resize.
    el_set(editor_, EL_SIGNAL, 1);
    el_set(editor_, EL_HIST, history, history_);
    el_source(editor_, nullptr);
  }

  ~LibeditLineEditor() override {
    el_end(editor_);
    history_end(history_);
  }

  bool read_line(const std::string& prompt, std::string& line, size_t max_chars) override {
    prompt_ = prompt;
    std::fflush(stdout);  // what was printed before must show above the prompt
    InterruptCatcher interrupts;
    for (;;) {
      int count = 0;
      const char* text = el_gets(editor_, &count);
      // An interrupt that came while libedit was between two reads did not
      // break off a read; the line it was meant for is dropped all the same.
      if (text != nullptr && !interrupts.caught()) {
        take_line(text, count, line, max_chars);
        return true;
      }
      if (interrupts.caught()) {
        // The typed line is dropped and the prompt shown afresh.
        interrupts.reset();
        el_reset(editor_);
        std::fputs("^C\n", stdout);
        std::fflush(stdout);
        continue;
      }
      // Another signal broke off the read: ask again. Anything else is the
      // end of input, or a terminal that is gone.
      if (count == 0 || errno != EINTR) return false;
    }
  }

 private:
  static char* prompt_of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LibeditLineEditor*>(self)->prompt_.data();
  }

  void take_line(const char* text, int count, std::string& line, size_t max_chars) {
    line.assign(text, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find_first_not_of(' ') != std::string::npos) {
      HistEvent event;
      history(history_, &event, H_ENTER, line.c_str());
      if (!history_file_.empty()) history(history_, &event, H_SAVE, history_file_.c_str());
    }
    if (line.size() > max_chars) line.resize(max_chars);
  }

  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  std::string history_file_;
  std::string prompt_;
};

}  // namespace

std::unique_ptr<LineEditor> make_line_editor() { return std::make_unique<LibeditLineEditor>(); }

}  // namespace vfimg
