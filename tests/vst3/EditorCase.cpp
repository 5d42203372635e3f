// The editor cases of pellucida-vst3-probe: several instances' editors embedded in X windows of
// one host process that hands every editor the same run loop (as hosts do), closed one at a time;
// after each close every editor still open must take a click (its Comp/Limit switch reports an
// edit to the host) and draw again what another window uncovered.
//
// The machine may be busy (other builds and tests beside this one): an editor is clicked only
// once its window is mapped and drawn, and every wait has a deadline of tens of seconds, which
// only an editor that no longer answers at all misses.
#include "tests/vst3/ProbeCases.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

namespace Pellucida::rawhost
{
namespace
{
using Clock = std::chrono::steady_clock;

/** How long an editor may take to do what is asked of it (open, draw, take a click) before it
    counts as not answering: far more than a loaded machine needs. */
constexpr int answerMs = 30000;
/** How often a click that has not arrived yet is sent again within that time (the framework now
    and then takes a click without telling the host, the first after its message thread changed
    hands as editors open and close). */
constexpr int clickRepeatMs = 2000;

/** The host's run loop, shared by every editor: file descriptors and timers the plug-in
    registers, served by pump() on the host's main thread. */
class RunLoop final : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handler->addRef();
        handlers.push_back ({ handler, fd });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        for (auto it = handlers.begin(); it != handlers.end();)
            if (it->handler == handler)
            {
                it->handler->release();
                it = handlers.erase (it);
            }
            else
                ++it;
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handler->addRef();
        timers.push_back ({ handler, std::chrono::milliseconds (std::max<Linux::TimerInterval> (milliseconds, 1)), Clock::now() });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        for (auto it = timers.begin(); it != timers.end();)
            if (it->handler == handler)
            {
                it->handler->release();
                it = timers.erase (it);
            }
            else
                ++it;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    /** Serves the registered descriptors and timers until `done` holds or `milliseconds` pass;
        whether `done` held. */
    bool pumpUntil (const std::function<bool()>& done, int milliseconds)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (milliseconds);
        for (;;)
        {
            if (done())
                return true;
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            std::vector<pollfd> fds;
            std::vector<std::pair<Linux::IEventHandler*, int>> served;
            for (auto& h : handlers)
                fds.push_back ({ h.fd, POLLIN, 0 });
            const auto wait = std::min<long> (10, std::chrono::duration_cast<std::chrono::milliseconds> (deadline - now).count());
            if (::poll (fds.data(), fds.size(), (int) std::max<long> (wait, 0)) > 0)
                for (size_t i = 0; i < fds.size() && i < handlers.size(); ++i)
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                        served.emplace_back (handlers[i].handler, handlers[i].fd);
            for (auto& [handler, fd] : served)
                if (std::any_of (handlers.begin(), handlers.end(), [&] (auto& h) { return h.handler == handler && h.fd == fd; }))
                    handler->onFDIsSet (fd);
            for (size_t i = 0; i < timers.size(); ++i)
                if (Clock::now() - timers[i].last >= timers[i].interval)
                {
                    timers[i].last = Clock::now();
                    timers[i].handler->onTimer();
                }
        }
    }

    size_t registrations() const noexcept { return handlers.size(); }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point last;
    };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

/** The frame of one editor: the host's window around it, and the shared run loop. */
class Frame final : public IPlugFrame
{
public:
    explicit Frame (RunLoop& l) : loop (l) {}
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
    {
        return view != nullptr && size != nullptr ? view->onSize (size) : kInvalidArgument;
    }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPlugFrame::iid))
        {
            *obj = this;
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = &loop;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    RunLoop& loop;
};

// Where the Comp/Limit switch of an editor at its design size lies, in window pixels.
constexpr int switchX = 89, switchY = 216, switchW = 59, switchH = 117;

struct Editor
{
    std::unique_ptr<ComponentHandler> handler = std::make_unique<ComponentHandler>();
    std::unique_ptr<Instance> instance;
    Vst::ParamID mode = Vst::kNoParamId;
    ::Window parent = 0;
    IPlugView* view = nullptr;
};

class EditorHost
{
public:
    EditorHost (Module& m, HostApplication& h, Display* d, int count) : module (m), host (h), display (d)
    {
        for (int i = 0; i < count; ++i)
        {
            auto& e = editors.emplace_back();
            e.instance = std::make_unique<Instance> (module, host, e.handler.get());
            e.mode = e.instance->parameter ("Mode");
            frames.push_back (std::make_unique<Frame> (loop));
        }
    }

    bool valid() const
    {
        return std::all_of (editors.begin(), editors.end(), [] (auto& e) { return e.instance->valid() && e.mode != Vst::kNoParamId; });
    }

    bool open (int i)
    {
        auto& e = editors[(size_t) i];
        const auto screen = DefaultScreen (display);
        e.parent = XCreateSimpleWindow (display, RootWindow (display, screen), 10 + (i % 3) * 900, 10 + (i / 3) * 420, 880, 394, 0,
                                        BlackPixel (display, screen), BlackPixel (display, screen));
        XMapWindow (display, e.parent);
        XSync (display, False);
        e.view = e.instance->controller->createView (Vst::ViewType::kEditor);
        if (e.view == nullptr)
            return false;
        e.view->setFrame (frames[(size_t) i].get());
        if (e.view->attached (reinterpret_cast<void*> (e.parent), kPlatformTypeX11EmbedWindowID) != kResultOk)
            return false;
        ViewRect size {};
        if (e.view->getSize (&size) == kResultOk)
            XResizeWindow (display, e.parent, (unsigned) (size.right - size.left), (unsigned) (size.bottom - size.top));
        XSync (display, False);
        // Ready once the plug-in's window is mapped (viewable) and the switch shows something
        // other than the window's black.
        return loop.pumpUntil ([&] { return viewable (pluginWindow (e)) && ! blank (grab (e)); }, answerMs);
    }

    /** Closes editor `i`; `removals` times removed() (a host may tell a view twice). */
    void close (int i, int removals = 1)
    {
        auto& e = editors[(size_t) i];
        if (e.view != nullptr)
        {
            for (int r = 0; r < removals; ++r)
                e.view->removed();
            e.view->setFrame (nullptr);
            e.view->release();
            e.view = nullptr;
        }
        XDestroyWindow (display, e.parent);
        XSync (display, False);
        e.parent = 0;
        loop.pumpUntil ([] { return false; }, 20);
    }

    /** Whether the editor takes a click (its Comp/Limit switch tells the host of an edit) and
        draws what another window uncovered (a window of a colour the artwork lacks is put over
        the switch and taken away: the switch must come back). A frozen editor answers neither,
        and leaves the uncovered part as it was. */
    std::pair<bool, bool> answers (int i)
    {
        auto& e = editors[(size_t) i];
        const bool clicked = takesClick (e);
        return { clicked, drawsUncovered (e) };
    }

    size_t registrations() const { return loop.registrations(); }

private:
    static constexpr unsigned long coverColour = 0xFF00FF;

    /** Clicks the switch until the host hears of an edit, sending the click again now and then. */
    bool takesClick (Editor& e)
    {
        const auto edits = e.handler->edits (e.mode);
        const auto target = pluginWindow (e);
        if (target == 0)
            return false;
        for (int waited = 0; waited < answerMs; waited += clickRepeatMs)
        {
            send (target, switchX + switchW / 2, switchY + switchH / 2);
            if (loop.pumpUntil ([&] { return e.handler->edits (e.mode) > edits; }, clickRepeatMs))
                return true;
        }
        return false;
    }

    bool viewable (::Window window)
    {
        XWindowAttributes attributes {};
        return window != 0 && XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    bool drawsUncovered (Editor& e)
    {
        auto covered = [&] {
            const auto pixels = grab (e);
            return std::count (pixels.begin(), pixels.end(), coverColour) > 0;
        };
        const auto cover = XCreateSimpleWindow (display, e.parent, switchX, switchY, switchW, switchH, 0, coverColour, coverColour);
        XMapRaised (display, cover);
        XSync (display, False);
        const bool wasCovered = loop.pumpUntil (covered, answerMs);
        XDestroyWindow (display, cover);
        XSync (display, False);
        return wasCovered && loop.pumpUntil ([&] { return ! covered(); }, answerMs);
    }

    ::Window pluginWindow (const Editor& e)
    {
        ::Window root = 0, parentOfParent = 0, *children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (XQueryTree (display, e.parent, &root, &parentOfParent, &children, &count) != 0 && count > 0)
            found = children[0];
        if (children != nullptr)
            XFree (children);
        return found;
    }

    void send (::Window target, int x, int y)
    {
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, target, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);
        XEvent event {};
        auto fill = [&] (int type, unsigned state) {
            std::memset (&event, 0, sizeof (event));
            event.xbutton.type = type;
            event.xbutton.display = display;
            event.xbutton.window = target;
            event.xbutton.root = DefaultRootWindow (display);
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.x_root = rootX;
            event.xbutton.y_root = rootY;
            event.xbutton.same_screen = True;
            event.xbutton.button = Button1;
            event.xbutton.state = state;
            // Event times move on as a real pointer's do.
            event.xbutton.time = (Time) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now().time_since_epoch()).count();
        };
        fill (MotionNotify, 0);
        event.xmotion.is_hint = NotifyNormal;
        XSendEvent (display, target, True, PointerMotionMask, &event);
        fill (ButtonPress, 0);
        XSendEvent (display, target, True, ButtonPressMask, &event);
        fill (ButtonRelease, Button1Mask);
        XSendEvent (display, target, True, ButtonReleaseMask, &event);
        XFlush (display);
    }

    std::vector<unsigned long> grab (const Editor& e)
    {
        std::vector<unsigned long> pixels;
        if (auto* image = XGetImage (display, e.parent, switchX, switchY, switchW, switchH, AllPlanes, ZPixmap))
        {
            for (int y = 0; y < switchH; y += 3)
                for (int x = 0; x < switchW; x += 3)
                    pixels.push_back (XGetPixel (image, x, y));
            XDestroyImage (image);
        }
        return pixels;
    }

    static bool blank (const std::vector<unsigned long>& pixels)
    {
        return pixels.empty() || std::all_of (pixels.begin(), pixels.end(), [&] (auto p) { return p == pixels.front(); });
    }

    Module& module;
    HostApplication& host;
    Display* display;
    RunLoop loop;
    std::vector<std::unique_ptr<Frame>> frames;
    std::vector<Editor> editors;
};
} // namespace

/** What an editor that did not answer failed at. */
std::string what (bool answered, bool drew)
{
    return ! answered && ! drew ? " (no click, no drawing)" : ! answered ? " (no click)" : " (no drawing)";
}

/** X errors are reported and the case goes on (Xlib's own handler would end the process). A
    window that has just been closed may still be named in a request in flight. */
int reportXError (Display* display, XErrorEvent* error)
{
    char text[128] {};
    XGetErrorText (display, error->error_code, text, sizeof (text));
    std::fprintf (stderr, "X error (request %d): %s\n", error->request_code, text);
    return 0;
}

/** Records the first-use notice as confirmed in the user's preferences (of the probe's own test
    home), so that the editors open without it covering their controls. */
bool confirmFirstUseNotice()
{
    const char* config = std::getenv ("XDG_CONFIG_HOME");
    if (config == nullptr)
        return false;
    std::string folder = config;
    for (const char* part : { "/Tarquinworks", "/Pellucida" })
    {
        folder += part;
        ::mkdir (folder.c_str(), 0700);
    }
    auto* file = std::fopen ((folder + "/ui-prefs.json").c_str(), "w");
    if (file == nullptr)
        return false;
    std::fputs ("{\"eulaAckVersion\": 1}\n", file);
    return std::fclose (file) == 0;
}

/** Opens the display and makes `count` instances with editors on one run loop for `run`; its
    status, or 1 when that cannot be done. */
int withEditors (Module& module, int count, const std::function<int (EditorHost&)>& run)
{
    if (! confirmFirstUseNotice())
    {
        std::fprintf (stderr, "pellucida-vst3-probe: cannot write the preferences\n");
        return 1;
    }
    XSetErrorHandler (reportXError);
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr || count < 1)
    {
        std::fprintf (stderr, "pellucida-vst3-probe: no display, or no editors asked for\n");
        return 1;
    }
    HostApplication host;
    int status = 1;
    {
        EditorHost editors (module, host, display, count);
        if (editors.valid())
            status = run (editors);
        else
            std::fprintf (stderr, "pellucida-vst3-probe: the instances could not be made\n");
    }
    XCloseDisplay (display);
    return status;
}

int runEditorCase (Module& module, int count, bool rotationsOnly)
{
    return withEditors (module, count, [&] (EditorHost& editors) {
        // The closing orders: every order, or (rotationsOnly) each editor closed first, in both
        // directions round the others.
        std::vector<std::vector<int>> closingOrders;
        std::vector<int> order ((size_t) count);
        std::iota (order.begin(), order.end(), 0);
        if (rotationsOnly)
            for (int first = 0; first < count; ++first)
                for (const int direction : { 1, -1 })
                {
                    std::vector<int> rotation;
                    for (int k = 0; k < count; ++k)
                        rotation.push_back (((first + direction * k) % count + count) % count);
                    closingOrders.push_back (rotation);
                }
        else
            do
                closingOrders.push_back (order);
            while (std::next_permutation (order.begin(), order.end()));

        // One check of an editor still open; the case ends at the first that does not answer
        // (every later wait for it would only take its full time).
        int missed = 0, checks = 0, orders = 0;
        auto check = [&] (int editor, const std::string& when) {
            const auto [answered, drew] = editors.answers (editor);
            ++checks;
            if (answered && drew)
                return true;
            ++missed;
            report ("unanswered", "editor " + std::to_string (editor) + " " + when + what (answered, drew));
            return false;
        };
        auto run = [&] {
            for (const auto& closing : closingOrders)
            {
                ++orders;
                for (int i = 0; i < count; ++i)
                    if (! editors.open (i))
                    {
                        report ("opened", "no");
                        return;
                    }
                // Every editor answers while all are open (the clicks themselves work).
                for (int i = 0; i < count; ++i)
                    if (! check (i, "with all open"))
                        return;
                for (size_t closed = 0; closed < closing.size(); ++closed)
                {
                    editors.close (closing[closed]);
                    std::string closedList;
                    for (size_t k = 0; k <= closed; ++k)
                        closedList += std::to_string (closing[k]) + (k < closed ? "," : "");
                    for (size_t still = closed + 1; still < closing.size(); ++still)
                        if (! check (closing[still], "after closing " + closedList))
                            return;
                }
            }
        };
        run();
        report ("orders", std::to_string (orders));
        report ("checks", std::to_string (checks));
        report ("missed", std::to_string (missed));
        return 0;
    });
}

int runRemovedTwiceCase (Module& module)
{
    return withEditors (module, 2, [&] (EditorHost& editors) {
        if (! editors.open (0) || ! editors.open (1))
        {
            report ("opened", "no");
            return 0;
        }
        report ("opened", "yes");
        editors.close (0, 2);
        report ("run-loop-still-served", editors.registrations() > 0 ? "yes" : "no");
        const auto [answered, drew] = editors.answers (1);
        report ("other-editor-answers", answered && drew ? "yes" : "no" + what (answered, drew));
        editors.close (1);
        return 0;
    });
}
} // namespace Pellucida::rawhost
