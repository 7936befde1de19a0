#include "platform/hud_panel.h"

#include "platform/shared_slot.h"

namespace platform {
namespace {

// No display: nothing is drawn, no screen is known, but showing and hiding
// are remembered so the HUD's logic holds.
class InvisibleHudPanel final : public HudPanel {
 public:
  void setLook(const HudLook&) override {}
  void setOrigin(double, double) override {}
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  bool isVisible() const override { return visible_; }
  double textWidth(const std::string&, const HudFont&) override { return 0; }
  std::vector<HudScreen> screens() override { return {}; }
  HudPoint pointerLocation() override { return {}; }

 private:
  bool visible_ = false;
};

struct InvisibleHudPanelFactory final : HudPanelFactory {
  std::unique_ptr<HudPanel> makePanel() override { return std::make_unique<InvisibleHudPanel>(); }
};

SharedSlot<HudPanelFactory, InvisibleHudPanelFactory> hudPanelFactory;

}  // namespace

HudPanelFactory& HudPanelFactory::shared() { return hudPanelFactory.get(); }
void HudPanelFactory::setShared(std::shared_ptr<HudPanelFactory> factory) { hudPanelFactory.set(std::move(factory)); }

}  // namespace platform
