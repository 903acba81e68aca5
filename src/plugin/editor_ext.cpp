// The editor's side of the instance. This build carries no editor yet: the
// host is offered neither the gui nor the timer-support extension, and the
// instance's destroy only has a stray timer to unregister.
#include "qrvplugin.h"

void GuiDelete::operator()(qrvgui::Gui*) const noexcept {}

const clap_plugin_gui_t* editorGuiExtension() { return nullptr; }

const clap_plugin_timer_support_t* editorTimerExtension() { return nullptr; }

void editorCloseInstance(Plugin& p)
{
    auto timers = static_cast<const clap_host_timer_support_t*>(hostExtension(p, CLAP_EXT_TIMER_SUPPORT));
    if (timers && timers->unregister_timer && p.timerId != CLAP_INVALID_ID)
        timers->unregister_timer(p.host, p.timerId);
    p.timerId = CLAP_INVALID_ID;
}
