// quorvel-reverb: Quorvel Reverb on its own, as a JACK client. It loads
// the installed module through the host library exactly as a host does,
// registers the ports in_l, in_r, out_l and out_r, and hands JACK's buffers
// to the plugin's process call (see live.h). The setting in force is kept
// in the user's config folder at the end and comes back at the next start.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "cli.h"
#include "host.h"
#include "live.h"
#include "nsm.h"
#include "window.h"

namespace {

const char* const TOOL = "quorvel-reverb";
constexpr auto TICK = std::chrono::milliseconds(20);

const char* const USAGE =
    "usage: quorvel-reverb [options]\n"
    "\n"
    "Runs Quorvel Reverb as a JACK client with the ports in_l, in_r (a mono source\n"
    "connects to one) and out_l, out_r. Under PipeWire: pw-jack quorvel-reverb.\n"
    "The setting in force is kept at the end in $XDG_CONFIG_HOME/quorvel-reverb/\n"
    "last.qrv (~/.config when unset) and comes back at the next start unless\n"
    "--preset or --state gives another; --set changes it either way.\n"
    "\n"
    "  --preset NAME|FILE     start from a named setting: a factory one by name\n"
    "                         (--list-presets), or a setting file\n"
    "  --state FILE           start from a saved plugin state instead\n"
    "  --set NAME=VALUE       set one parameter (repeatable; after the two above),\n"
    "                         names and values as the panel shows them: mode=plate\n"
    "  --save-preset FILE.qrv save the setting there when S is pressed in the window,\n"
    "                         and at the end (without it, S saves a new file named\n"
    "                         by the time in the config folder)\n"
    "  --list-presets         list the factory settings and exit\n"
    "  --connect              connect the inputs to the system's first capture ports\n"
    "                         and the outputs to its playback ports\n"
    "  --in PORT              connect a port to the inputs: once for a mono source\n"
    "                         (both inputs), twice for in_l and in_r\n"
    "  --out PORT             connect the outputs to a port: once (both outputs),\n"
    "                         or twice for out_l and out_r\n"
    "  --name NAME            the JACK client name (default quorvel-reverb; several\n"
    "                         instances run side by side under names of their own)\n"
    "  --no-gui               run without the window (which needs an X server)\n"
    "  --width N              the editor's width in pixels, 700 to 2600 (default 1400)\n"
    "  --plugin PATH          the module to load (also --module; default: the one\n"
    "                         installed or built beside this tool)\n"
    "  --help, --version      this text; the tool's and the module's versions\n"
    "\n"
    "Closing the window or Ctrl+C ends it, keeping the setting.\n"
    "\n"
    "Example: quorvel-reverb --preset surf-spring --connect\n";

struct Options {
    qrvcli::SettingOptions setting;
    bool noGui = false;
    bool connect = false;
    uint32_t width = 1400;
    std::vector<std::string> ins, outs;
    std::string name;  // empty: the default name, made unique by JACK
};

Options parse(int argc, char** argv, const qrvhost::Module& module, const qrvcli::Params& names)
{
    Options o;
    qrvcli::ArgReader r(argc, argv);
    qrvcli::readOptions(
        r, TOOL, USAGE, module, names, o.setting,
        [&](const std::string& a) {
            if (a == "--no-gui") {
                qrvcli::noValue(r);
                o.noGui = true;
            } else if (a == "--width") {
                o.width = uint32_t(qrvcli::integer(a, qrvcli::value(r), 700, 2600));
            } else if (a == "--connect") {
                qrvcli::noValue(r);
                o.connect = true;
            } else if (a == "--in" || a == "--out") {
                std::vector<std::string>& list = a == "--in" ? o.ins : o.outs;
                list.push_back(qrvcli::value(r));
                if (list.size() > 2) qrvcli::fail(a + " is given at most twice (left and right)", 2);
            } else if (a == "--name") {
                o.name = qrvcli::value(r);
                if (o.name.empty() || o.name.size() >= size_t(jack_client_name_size()))
                    qrvcli::fail("--name wants 1 to " + std::to_string(jack_client_name_size() - 1) +
                                     " characters",
                                 2);
            } else {
                return false;
            }
            return true;
        },
        [](const std::string& a) {
            qrvcli::fail(std::string(TOOL) + " takes no file, not '" + a + "'", 2);
        });
    if (o.connect && (!o.ins.empty() || !o.outs.empty()))
        qrvcli::fail("--connect picks the system's ports; give it or --in/--out, not both", 2);
    return o;
}

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// ---------------------------------------------------------------- the setting kept

std::string configDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/quorvel-reverb";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/quorvel-reverb";
}

std::string lastSettingPath() { return configDir() + "/last.qrv"; }

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// mkdir -p
void makeDirs(const std::string& dir)
{
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            qrvcli::fail("cannot make the folder " + part + ": " + std::strerror(errno));
    }
}

void saveSetting(const clap_plugin_t* plugin, const clap_plugin_params_t& params,
                 const qrvcli::Params& names, const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
    qrvcli::writeFile(path, qrvcli::currentSetting(params, plugin, names), "setting file");
}

// ---------------------------------------------------------------- JACK

std::string serverName()
{
    const char* s = std::getenv("JACK_DEFAULT_SERVER");
    return s && *s ? s : "default";
}

// libjack reports its troubles on standard error in several lines of its
// own; the last one is kept here and the tool says what it means in one.
char jackMessage[512] = "";
void onJackError(const char* text)
{
    std::strncpy(jackMessage, text, sizeof jackMessage - 1);
    jackMessage[sizeof jackMessage - 1] = '\0';
}
void onJackInfo(const char*) {}

// A port named with --in (an output port of another client) or --out (an
// input port): checked before the client starts, so a wrong name stops it
// before anything runs.
void checkPort(jack_client_t* client, const std::string& name, bool wantOutput,
               const std::string& self)
{
    jack_port_t* p = jack_port_by_name(client, name.c_str());
    const char* option = wantOutput ? "--in" : "--out";
    if (!p) {
        std::string hint;
        for (const std::string& n :
             qrvlive::ports(client, wantOutput ? JackPortIsOutput : JackPortIsInput))
            if (n.compare(0, self.size() + 1, self + ":") != 0)
                hint += (hint.empty() ? "" : ", ") + n;
        qrvcli::fail(std::string(option) + " " + name + ": JACK has no such port" +
                     (hint.empty() ? "" : " (it has " + hint + ")"));
    }
    if (!(jack_port_flags(p) & (wantOutput ? JackPortIsOutput : JackPortIsInput)))
        qrvcli::fail(std::string(option) + " " + name + ": that port " +
                     (wantOutput ? "takes sound in; --in wants one that gives it"
                                 : "gives sound out; --out wants one that takes it"));
}

struct Connection {
    std::string from, to;
};

// The connections the options ask for, from port names checked against
// what the server has.
std::vector<Connection> plannedConnections(jack_client_t* client, const Options& o,
                                           const std::string& self)
{
    std::vector<std::string> ins = o.ins, outs = o.outs;
    if (o.connect) {
        ins = qrvlive::ports(client, JackPortIsPhysical | JackPortIsOutput);
        outs = qrvlive::ports(client, JackPortIsPhysical | JackPortIsInput);
        if (ins.size() > 2) ins.resize(2);
        if (outs.size() > 2) outs.resize(2);
        if (ins.empty() && outs.empty())
            std::fprintf(stderr, "%s: --connect: the server has no capture or playback ports\n", TOOL);
    }
    for (const std::string& p : ins) checkPort(client, p, true, self);
    for (const std::string& p : outs) checkPort(client, p, false, self);
    std::vector<Connection> list;
    // One source feeds both inputs; one destination takes both outputs.
    for (size_t c = 0; c < 2 && !ins.empty(); ++c)
        list.push_back({ins[ins.size() == 1 ? 0 : c], self + (c ? ":in_r" : ":in_l")});
    for (size_t c = 0; c < 2 && !outs.empty(); ++c)
        list.push_back({self + (c ? ":out_r" : ":out_l"), outs[outs.size() == 1 ? 0 : c]});
    return list;
}

// The client, closed on every way out.
struct Client {
    jack_client_t* client = nullptr;
    bool active = false;
    ~Client()
    {
        if (client) {
            if (active) jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

jack_client_t* openClient(const Options& o)
{
    jack_set_error_function(onJackError);
    jack_set_info_function(onJackInfo);
    jack_status_t status{};
    const std::string name = o.name.empty() ? TOOL : o.name;
    // A missing server is reported, not started behind the user's back.
    const int flags = JackNoStartServer | (o.name.empty() ? 0 : JackUseExactName);
    jack_client_t* c = jack_client_open(name.c_str(), jack_options_t(flags), &status);
    if (c) return c;
    if (status & JackNameNotUnique)
        qrvcli::fail("a JACK client named '" + name + "' is running already; --name gives another");
    if (status & (JackServerFailed | JackServerError))
        qrvcli::fail("no JACK server is running (server '" + serverName() +
                     "'): start one (jackd, or PipeWire: pw-jack quorvel-reverb)");
    qrvcli::fail("JACK refused the client" + (*jackMessage ? ": " + std::string(jackMessage) : ""));
}

// ---------------------------------------------------------------- the window

// A setting saved with S and no --save-preset: a new file in the config
// folder, named by the time.
std::string namedSettingPath()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "%Y-%m-%d-%H%M%S", &local);
    std::string path = configDir() + "/" + name + qrvcli::SETTING_EXTENSION;
    for (int k = 2; exists(path); ++k)
        path = configDir() + "/" + name + "-" + std::to_string(k) + qrvcli::SETTING_EXTENSION;
    return path;
}

// What keeps the setting when the X server goes away: Xlib ends the
// process after its handler, from whichever thread met the loss.
struct LastResort {
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const qrvcli::Params* names = nullptr;
    std::string path;
};
LastResort lastResort;

int onConnectionLost(Display*)
{
    std::fprintf(stderr, "%s: the X connection was closed\n", TOOL);
    if (lastResort.plugin) {
        try {
            saveSetting(lastResort.plugin, *lastResort.params, *lastResort.names, lastResort.path);
        } catch (const qrvcli::Failure&) {
        }
    }
    std::_Exit(1);
}

// ---------------------------------------------------------------- run

int run(int argc, char** argv)
{
    qrvhost::Module module;
    const qrvcli::Params names = qrvcli::start(module, argc, argv, USAGE);
    Options opt = parse(argc, argv, module, names);

    // Under a session manager the session's folder holds the setting;
    // otherwise it is the one kept last time, unless the options give a
    // whole one.
    const std::string nsmUrl = qrvnsm::managerUrl();
    const bool managed = !nsmUrl.empty();
    const std::string lastPath = lastSettingPath();
    const bool restore =
        !managed && opt.setting.preset.empty() && opt.setting.state.empty() && exists(lastPath);
    if (restore) opt.setting.preset = lastPath;
    const std::string stateText = qrvcli::startingState(names, opt.setting);
    if (!managed) {
        makeDirs(configDir());
        qrvcli::checkWritable(lastPath, "setting file");
    }

    qrvhost::Host host;
    qrvhost::Instance inst;
    if (!qrvhost::create(inst, module, host) || !qrvhost::init(inst))
        qrvcli::fail("the plugin could not be created");
    const clap_plugin_params_t* params = qrvhost::params(inst);
    if (!params) qrvcli::fail("the plugin has no parameters");
    qrvcli::applySetting(inst.plugin, qrvhost::state(inst), *params, stateText, opt.setting);

    // The window is made before the client starts, so a missing X server
    // stops the program before anything runs; in a session the window is
    // optional, and the program runs on without one.
    qrvwindow::Frame window;
    if (!opt.noGui) {
        std::string error;
        if (qrvwindow::open(window, inst, opt.width, "Quorvel Reverb", error))
            XSetIOErrorHandler(onConnectionLost);
        else if (!managed)
            qrvcli::fail(error + "; --no-gui runs without it");
        else
            std::fprintf(stderr, "%s: %s; running without it\n", TOOL, error.c_str());
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    qrvnsm::Session nsm;
    std::string sessionSetting;  // the setting file in the session's folder
    if (managed) {
        std::string error;
        if (!qrvnsm::announce(nsm, nsmUrl, argv[0], window.frame != 0, error)) qrvcli::fail(error);
        // The manager names the session folder and the client's name.
        qrvnsm::Requests r;
        while (!r.open && !stopRequested) {
            r = qrvnsm::poll(nsm, 100);
            if (!nsm.refusal.empty()) qrvcli::fail("the session manager refused it: " + nsm.refusal);
        }
        if (stopRequested) return 0;
        opt.name = r.clientId;
        sessionSetting = r.path + "/setting" + qrvcli::SETTING_EXTENSION;
        try {
            makeDirs(r.path);
            if (exists(sessionSetting)) {
                qrvcli::SettingOptions session;
                session.preset = sessionSetting;
                qrvcli::applySetting(inst.plugin, qrvhost::state(inst), *params,
                                     qrvcli::startingState(names, session), session);
            }
        } catch (const qrvcli::Failure& f) {
            qrvnsm::reply(nsm, "/nsm/client/open", false, f.message);
            throw;
        }
    }

    Client client;
    client.client = openClient(opt);
    qrvlive::Live live;
    live.client = client.client;
    live.plugin = inst.plugin;
    const std::string self = jack_get_client_name(client.client);
    const char* const portNames[2][2] = {{"in_l", "in_r"}, {"out_l", "out_r"}};
    for (int c = 0; c < 2; ++c) {
        live.in[c] = jack_port_register(client.client, portNames[0][c], JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
        live.out[c] = jack_port_register(client.client, portNames[1][c], JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        if (!live.in[c] || !live.out[c]) qrvcli::fail("JACK refused the ports of " + self);
    }
    const std::vector<Connection> connections = plannedConnections(client.client, opt, self);

    qrvlive::prepare(live);
    live.activeRate = double(live.sampleRate.load());
    live.activeMaxFrames = std::max(qrvlive::JACK_LARGEST_PERIOD, live.bufferSize.load());
    if (!qrvhost::activate(inst, live.activeRate, 1, live.activeMaxFrames))
        qrvcli::fail("the plugin failed to activate at " + qrvcli::numberText(live.activeRate) +
                     " Hz");
    qrvlive::release(live);
    if (jack_activate(client.client) != 0) qrvcli::fail("JACK refused to activate " + self);
    client.active = true;
    for (const Connection& c : connections)
        if (int e = jack_connect(client.client, c.from.c_str(), c.to.c_str()); e != 0 && e != EEXIST)
            qrvcli::fail("JACK could not connect " + c.from + " to " + c.to);

    // From here on the program runs, and whatever ends it keeps the setting
    // (a session's is kept when the manager says save).
    if (!managed) lastResort = {inst.plugin, params, &names, lastPath};
    if (managed) qrvnsm::reply(nsm, "/nsm/client/open", true, "running as " + self);
    std::printf("%s: running as '%s' on server '%s' at %u Hz, %u-frame periods%s. %s ends.\n", TOOL,
                self.c_str(), serverName().c_str(), live.sampleRate.load(), live.bufferSize.load(),
                restore ? ", with the setting kept last time" : "",
                opt.noGui ? "Ctrl+C" : "Closing the window or Ctrl+C");
    std::fflush(stdout);

    auto tick = TICK;
    if (window.frame) {
        XStoreName(window.dpy, window.frame, ("Quorvel Reverb: " + self).c_str());
        qrvwindow::show(window, true);
        if (managed) qrvnsm::guiShown(nsm, true);
        std::lock_guard<std::mutex> lock(host.lock);
        if (!host.timers.empty())
            tick = std::chrono::milliseconds(std::max<uint32_t>(1, host.timers.front().periodMs));
    }
    std::string saved;  // the last file S saved, for the status line
    uint32_t shownPeriod = live.bufferSize.load();
    bool closed = false;
    uint32_t titledXruns = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested && !live.serverGone.load() && !closed) {
        next += tick;
        std::this_thread::sleep_until(next);
        if (std::chrono::steady_clock::now() > next + 10 * tick)
            next = std::chrono::steady_clock::now();
        qrvhost::runCallback(host, inst.plugin);
        const uint32_t period = live.bufferSize.load();
        if (period != shownPeriod) {
            std::printf("%s: the period is now %u frames\n", TOOL, period);
            std::fflush(stdout);
            shownPeriod = period;
        }
        const uint32_t rate = live.sampleRate.load();
        if (period > live.activeMaxFrames || double(rate) != live.activeRate) {
            // Off the audio thread: the callback leaves the plugin alone (and
            // writes silence) while it is activated afresh.
            qrvlive::hold(live);
            qrvhost::deactivate(inst);
            live.activeRate = double(rate);
            live.activeMaxFrames = std::max(live.activeMaxFrames, period);
            if (!qrvhost::activate(inst, live.activeRate, 1, live.activeMaxFrames))
                qrvcli::fail("the plugin failed to activate at " +
                             qrvcli::numberText(live.activeRate) + " Hz");
            qrvlive::release(live);
        }
        if (managed) {
            const qrvnsm::Requests r = qrvnsm::poll(nsm, 0);
            if (r.save) {
                // On this thread: the plugin gives its values without
                // waiting on the audio thread, which runs on meanwhile.
                try {
                    saveSetting(inst.plugin, *params, names, sessionSetting);
                    qrvnsm::reply(nsm, "/nsm/client/save", true, "saved");
                } catch (const qrvcli::Failure& f) {
                    qrvnsm::reply(nsm, "/nsm/client/save", false, f.message);
                    std::fprintf(stderr, "%s: %s\n", TOOL, f.message.c_str());
                }
            }
            if ((r.show || r.hide) && window.frame) {
                qrvwindow::show(window, r.show);
                qrvnsm::guiShown(nsm, window.shown);
            }
        }
        if (!window.frame) continue;
        qrvhost::fireTimers(host, inst.plugin);
        const qrvwindow::Request r = qrvwindow::poll(window);
        if (r == qrvwindow::Request::CLOSE && managed) {
            // In a session the manager ends the program; the window only hides.
            qrvwindow::show(window, false);
            qrvnsm::guiShown(nsm, false);
        } else if (r == qrvwindow::Request::CLOSE) {
            closed = true;
        }
        if (r == qrvwindow::Request::SAVE) {
            const std::string path =
                opt.setting.savePreset.empty() ? namedSettingPath() : opt.setting.savePreset;
            try {
                saveSetting(inst.plugin, *params, names, path);
                saved = path.substr(path.find_last_of('/') + 1);
                std::printf("%s: saved %s\n", TOOL, path.c_str());
            } catch (const qrvcli::Failure& f) {
                saved = "NOT SAVED";
                std::fprintf(stderr, "%s: %s\n", TOOL, f.message.c_str());
            }
            std::fflush(stdout);
        }
        const uint32_t xruns = live.xruns.load();
        char status[256];
        std::snprintf(status, sizeof status, "%s   %u Hz   %u frames   %u xrun%s%s%s", self.c_str(),
                      rate, period, xruns, xruns == 1 ? "" : "s",
                      saved.empty() ? "   S saves the setting" : "   saved ", saved.c_str());
        qrvwindow::setStatus(window, status);
        if (xruns != titledXruns) {
            // Also in the title, where it shows with the window minimised.
            titledXruns = xruns;
            XStoreName(window.dpy, window.frame,
                       ("Quorvel Reverb: " + self + " (" + std::to_string(xruns) + " xrun" +
                        (xruns == 1 ? "" : "s") + ")")
                           .c_str());
        }
    }

    const bool gone = live.serverGone.load();
    qrvlive::hold(live);
    if (gone) {
        // The server is gone with the client's resources; closing would wait
        // on a connection that no longer answers.
        std::fprintf(stderr, "%s: the JACK server went away%s%s\n", TOOL,
                     *live.goneReason ? ": " : "", live.goneReason);
        client.client = nullptr;
    } else {
        jack_deactivate(client.client);
        client.active = false;
    }
    qrvwindow::close(window);
    qrvhost::deactivate(inst);

    int status = gone ? 1 : 0;
    try {
        // A session keeps what was saved last; quitting drops the rest.
        if (!managed) saveSetting(inst.plugin, *params, names, lastPath);
        if (!opt.setting.savePreset.empty())
            saveSetting(inst.plugin, *params, names, opt.setting.savePreset);
    } catch (const qrvcli::Failure& f) {
        std::fprintf(stderr, "%s: %s\n", TOOL, f.message.c_str());
        status = 1;
    }
    lastResort = {};
    std::printf("%s: %u xrun%s; setting kept in %s\n", TOOL, live.xruns.load(),
                live.xruns.load() == 1 ? "" : "s",
                managed ? "the session when it was saved" : lastPath.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const qrvcli::Failure& f) {
        return qrvcli::report(TOOL, f);
    }
}
