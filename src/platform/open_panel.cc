#include "platform/open_panel.h"

#include "platform/shared_slot.h"

namespace platform {
namespace {

// A desktop without a panel: every choice ends as if the user cancelled.
struct NoOpenPanel final : OpenPanel {
  void begin(const OpenPanelOptions&, Window*, std::function<void(std::vector<std::string>)> done) override {
    if (done) done({});
  }
  void bringToFront() override {}
};

SharedSlot<OpenPanel, NoOpenPanel> openPanel;

}  // namespace

OpenPanel& OpenPanel::shared() { return openPanel.get(); }
void OpenPanel::setShared(std::shared_ptr<OpenPanel> panel) { openPanel.set(std::move(panel)); }

}  // namespace platform
