/*
 * Owns or reads one X11 selection on a thread of its own. Public calls are queued as tasks, an
 * eventfd wakes the thread, and the caller blocks until its task has run against the thread's
 * Clipboard, the one user of the X connection once the thread runs. Between tasks the same thread
 * answers other programs that ask for the data on offer, so that data is served only while the
 * pasteboard object lives. A task that waits for a reply keeps dispatching unrelated events, so
 * ownership, offers and transfers can change during such a wait.
 */
#include "nv/os/pasteboard_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "nv/core/log.hpp"
#include "nv/core/thread.hpp"
#include "x11_display.hpp"

namespace nv::os {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "nv_os::pasteboard_x11";

// The published prefix of the pasteboard types that ask clipboard-history tools to skip an entry.
constexpr std::string_view kSkipMarkerPrefix = "org.nspasteboard.";
constexpr std::string_view kPasswordHintTarget = "x-kde-passwordManagerHint";
constexpr std::string_view kPasswordHintData = "secret";

// How long an owner may take to answer one request, and a requestor to take the next increment.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
// Each increment starts this limit anew, so a large transfer may take much longer in total.
constexpr auto kIncrementTimeout = std::chrono::seconds(5);
// Data above this size goes in increments.
constexpr std::size_t kMaxChunk = 256 * 1024;

// Bytes per element of property data as Xlib hands it over: 32-bit data comes as longs.
std::size_t element_size(int format) {
    // Where long has 8 bytes, three 32-bit atoms fill 24 bytes here although they take 12 on the
    // wire. Sizes in bytes must be divided by this before they go to Xlib as element counts.
    switch (format) {
        case 16: return sizeof(short);
        case 32: return sizeof(long);
        default: return 1;
    }
}

// One target on offer: its data in Xlib's layout for its format.
struct Offer {
    Atom target = None;
    // The type stated with the data, which can differ from the target: plain text offered as TEXT
    // has the type UTF8_STRING.
    Atom type = None;
    int format = 8;
    std::string data;
};

// A property read from a window.
struct PropertyData {
    Atom type = None;
    int format = 8;
    std::string data;
};

// Data going to a requestor in increments.
struct Transfer {
    // Requestor and property together identify a transfer when a deletion notice arrives.
    Window requestor;
    Atom property;
    // A copy, so new contents or a lost selection don't disturb a transfer under way.
    Offer offer;
    std::size_t sent = 0;
    // Set once the empty increment is written; the entry then stays until the requestor deletes
    // that one too.
    bool finished = false;
    Clock::time_point deadline;
};

// One selection: owns the connection; every method runs on the selection's thread.
class Clipboard {
public:
    // Runs on the thread that calls start, before the clipboard thread exists. The window is never
    // mapped: it serves as the selection's owner and as the place where replies are delivered.
    Clipboard(x11::DisplayPtr display, const char* selection) : display_(std::move(display)) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        // Without this mask no PropertyNotify would arrive for the window, and both server_time
        // and incremental reads in convert would run into their timeouts.
        XSelectInput(d, window_, PropertyChangeMask);
        const auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
        selection_ = atom(selection);
        targets_ = atom("TARGETS");
        timestamp_ = atom("TIMESTAMP");
        incr_ = atom("INCR");
        utf8_ = atom("UTF8_STRING");
        text_ = atom("TEXT");
        plain_utf8_ = atom("text/plain;charset=utf-8");
        password_hint_ = atom(std::string(kPasswordHintTarget).c_str());
        reply_property_ = atom("NV_CLIPBOARD");
        time_property_ = atom("NV_TIME");
        // These names are requests to an owner or parts of the protocol, not data formats, so
        // types() leaves them out of its list.
        for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                                 "INSERT_PROPERTY"}) {
            protocol_targets_.push_back(atom(name));
        }
        // Request sizes count 4-byte units, and the extended size is 0 when the server lacks big
        // requests. With 65535 units the chunk becomes 65535 * 4 - 1024 = 261116 bytes, which
        // leaves room for the request's header and stays below kMaxChunk.
        const long max_request = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        max_chunk_ = std::min(kMaxChunk, static_cast<std::size_t>(max_request) * 4 - 1024);
        XFlush(d);
    }

    // The body runs before the members are destroyed, so the connection is still open here. Losing
    // its window also makes the server drop our ownership.
    ~Clipboard() { XDestroyWindow(display_.get(), window_); }

    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    int fd() const { return ConnectionNumber(display_.get()); }

    // Our own offers are listed directly; otherwise the owner is asked for TARGETS. No owner, a
    // refusal or a timeout gives an empty list.
    std::vector<std::string> types() {
        std::vector<Atom> atoms;
        if (still_owned()) {
            for (const auto& offer : offers_) atoms.push_back(offer.target);
        } else if (auto reply = convert(targets_); reply && reply->type == XA_ATOM && reply->format == 32) {
            // The atoms come as longs in a byte string, so they are copied into properly aligned
            // storage before use.
            std::vector<long> values(reply->data.size() / sizeof(long));
            std::memcpy(values.data(), reply->data.data(), values.size() * sizeof(long));
            for (const long value : values) {
                const auto target = static_cast<Atom>(value);
                if (target == None || std::find(protocol_targets_.begin(), protocol_targets_.end(), target) !=
                                          protocol_targets_.end()) {
                    continue;
                }
                // An owner may name a target twice; the first mention sets its place.
                if (std::find(atoms.begin(), atoms.end(), target) == atoms.end()) atoms.push_back(target);
            }
        }
        std::vector<std::string> names;
        for (const Atom target : atoms) {
            if (char* name = XGetAtomName(display_.get(), target)) {
                names.emplace_back(name);
                XFree(name);
            }
        }
        return names;
    }

    std::optional<std::string> data_for_type(std::string_view type) {
        const Atom target = target_for(type);
        std::optional<Offer> found;
        if (still_owned()) {
            const auto it = find_offer(target);
            if (it != offers_.end()) found = *it;
        } else if (auto reply = convert(target)) {
            found = Offer{target, reply->type, reply->format, std::move(reply->data)};
        }
        if (!found) return std::nullopt;
        // Stored under the requested target, whatever type the owner answered with, because set()
        // looks it up by target.
        last_read_[target] = *found;
        return found->data;
    }

    // Whether the clipboard is still ours. Another program may have taken it a moment ago, and
    // the notice of that may still be on its way; the server knows for sure.
    bool still_owned() {
        // The round trip to the server is made only while we believe we own the selection; once
        // lost, it is regained only through clear_contents.
        if (owned_ && XGetSelectionOwner(display_.get(), selection_) != window_) {
            owned_ = false;
            offers_.clear();
        }
        return owned_;
    }

    // Despite its name this also takes ownership. The old offers go first, because server_time
    // dispatches events and could otherwise still hand them out.
    void clear_contents() {
        offers_.clear();
        Display* d = display_.get();
        const Time time = server_time();
        XSetSelectionOwner(d, selection_, window_, time);
        // The server silently ignores a claim whose time is older than the last change of
        // ownership, so only asking back tells whether it worked.
        owned_ = XGetSelectionOwner(d, selection_) == window_;
        if (!owned_) {
            core::log(core::Level::Warn, kTarget, "cannot take the clipboard");
            return;
        }
        // answer() refuses requests older than this and reports it for TIMESTAMP. If server_time
        // timed out it is CurrentTime, which is 0, and no request counts as too old.
        owner_time_ = time;
    }

    // Ownership is taken only when we don't have it, so several calls after one clear_contents add
    // up to alternative forms of the same contents.
    void set(std::string_view data, std::string_view type) {
        if (!owned_) clear_contents();
        if (type == kPlainTextType) {
            // Programs differ in which target they ask for, so the same text is offered under
            // three names. The first two both carry the type UTF8_STRING.
            for (const Atom target : {utf8_, text_}) put({target, utf8_, 8, std::string(data)});
            put({plain_utf8_, plain_utf8_, 8, std::string(data)});
        } else if (type.starts_with(kSkipMarkerPrefix)) {
            // Every marker with the prefix becomes this one hint with its fixed value; the
            // caller's data is not used.
            put({password_hint_, password_hint_, 8, std::string(kPasswordHintData)});
        } else {
            const Atom target = target_for(type);
            // Contents put back keep the type and format their owner gave them.
            const auto read = last_read_.find(target);
            // Only identical bytes count as put back. Data read as 32-bit elements is then offered
            // as such again, while changed data goes out as 8-bit data typed by its target.
            if (read != last_read_.end() && read->second.data == data) {
                put(read->second);
            } else {
                put({target, target, 8, std::string(data)});
            }
        }
    }

    // Handles what arrived and gives up on requestors that stopped taking increments.
    void serve_pending() {
        Display* d = display_.get();
        // XPending also flushes the output buffer, so requests a task left there reach the server
        // before the thread sleeps.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            dispatch(event);
        }
        const auto now = Clock::now();
        // An expired transfer is just forgotten; a later deletion by that requestor finds no entry
        // and is ignored.
        std::erase_if(transfers_, [&](const Transfer& transfer) { return transfer.deadline <= now; });
    }

    // Looks only at events Xlib has already read into memory. Polling the socket can't see those,
    // so the thread must check here before it sleeps.
    bool has_queued_events() { return XEventsQueued(display_.get(), QueuedAlready) > 0; }

    // How long the thread may sleep before a transfer runs out of time; -1 for no limit.
    int poll_timeout_ms() const {
        if (transfers_.empty()) return -1;
        const auto next = std::min_element(transfers_.begin(), transfers_.end(), [](const auto& a, const auto& b) {
                              return a.deadline < b.deadline;
                          })->deadline;
        // Rounding up keeps the thread from spinning: with 0.4 ms left it sleeps 1 ms instead of
        // polling with 0 again and again. A deadline already past gives 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

private:
    Atom target_for(std::string_view type) {
        if (type == kPlainTextType) return utf8_;
        // All skip markers share one target, so reading any of them returns the password hint, if
        // there is one.
        if (type.starts_with(kSkipMarkerPrefix)) return password_hint_;
        return XInternAtom(display_.get(), std::string(type).c_str(), False);
    }

    std::vector<Offer>::iterator find_offer(Atom target) {
        return std::find_if(offers_.begin(), offers_.end(), [&](const Offer& offer) { return offer.target == target; });
    }

    // A target written again keeps its place.
    void put(Offer offer) {
        const auto it = find_offer(offer.target);
        if (it != offers_.end()) {
            *it = std::move(offer);
        } else {
            offers_.push_back(std::move(offer));
        }
    }

    // The next event that matches, serving every other event meanwhile; nothing on timeout.
    std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted, Clock::duration timeout) {
        Display* d = display_.get();
        // Fixed once at the start, so a stream of unrelated events can't extend the wait once the
        // queue runs empty.
        const auto deadline = Clock::now() + timeout;
        XFlush(d);
        for (;;) {
            // Events already queued in Xlib must be drained before poll, which sees only the
            // socket.
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (wanted(event)) return event;
                // May answer a requestor, drop our offers or erase a transfer, so callers must not
                // keep iterators into those containers across a wait.
                dispatch(event);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            // A signal merely starts another round with the time that is left.
            if (poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
        }
    }

    // A timestamp from the server, which selection ownership must carry.
    Time server_time() {
        Display* d = display_.get();
        // Appending zero bytes leaves the property's contents as they are but still causes a
        // PropertyNotify, which carries the server's current time.
        XChangeProperty(d, window_, time_property_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        const auto notice = wait_for(
            [&](const XEvent& event) {
                return event.type == PropertyNotify && event.xproperty.window == window_ &&
                       event.xproperty.atom == time_property_;
            },
            kAnswerTimeout);
        return notice ? notice->xproperty.time : CurrentTime;
    }

    // Reads and deletes the property. Nothing is returned if it doesn't exist, while an existing
    // but empty one gives empty data; convert relies on that difference to see the end of a
    // transfer.
    std::optional<PropertyData> read_property(Atom property) {
        Display* d = display_.get();
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* bytes = nullptr;
        // First the size, then everything at once (the length counts 32-bit units).
        if (XGetWindowProperty(d, window_, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &left,
                               &bytes) != Success) {
            return std::nullopt;
        }
        if (bytes) XFree(bytes);
        if (type == None) return std::nullopt;
        // After the first call asked for no data, `left` holds the full size in bytes. Rounding up
        // makes 10 bytes into (10 + 3) / 4 = 3 units, so the tail isn't cut off.
        const long units = static_cast<long>((left + 3) / 4);
        // True deletes the property once it has been read to its end. During an incremental
        // transfer this is what asks the owner for the next part.
        if (XGetWindowProperty(d, window_, property, 0, units, True, AnyPropertyType, &type, &format, &count, &left,
                               &bytes) != Success) {
            return std::nullopt;
        }
        PropertyData data{type, format, {}};
        if (bytes) {
            // `count` is in elements, so it is scaled to the bytes Xlib really handed over.
            data.data.assign(reinterpret_cast<const char*>(bytes), count * element_size(format));
            XFree(bytes);
        }
        return data;
    }

    // Asks the selection's owner for the target and waits for its answer.
    std::optional<PropertyData> convert(Atom target) {
        Display* d = display_.get();
        // Saves a pointless request when nobody owns the selection.
        if (XGetSelectionOwner(d, selection_) == None) return std::nullopt;
        // Removes what an earlier, abandoned request may have left, so it isn't taken for this
        // answer.
        XDeleteProperty(d, window_, reply_property_);
        XConvertSelection(d, selection_, target, reply_property_, window_, CurrentTime);
        const auto notice = wait_for(
            [&](const XEvent& event) {
                return event.type == SelectionNotify && event.xselection.requestor == window_ &&
                       event.xselection.selection == selection_;
            },
            kAnswerTimeout);
        // An owner that can't supply the target answers with no property.
        if (!notice || notice->xselection.property == None) return std::nullopt;
        auto reply = read_property(reply_property_);
        // When the type is INCR, read_property has just deleted the marker, and that deletion
        // already told the owner to begin.
        if (!reply || reply->type != incr_) return reply;

        // Large data: the owner writes increments, each after we deleted the last; an empty
        // one ends it.
        PropertyData whole{None, 8, {}};
        for (;;) {
            // Only new values count, since our own deletions raise notices for the same property.
            // The notice for the INCR marker itself precedes the SelectionNotify and was consumed
            // by the wait above. Each part gets a full timeout.
            const auto next = wait_for(
                [&](const XEvent& event) {
                    return event.type == PropertyNotify && event.xproperty.window == window_ &&
                           event.xproperty.atom == reply_property_ && event.xproperty.state == PropertyNewValue;
                },
                kAnswerTimeout);
            if (!next) return std::nullopt;
            auto part = read_property(reply_property_);
            if (!part) return std::nullopt;
            // If the very first part is empty, the result is empty data with type None and format
            // 8.
            if (part->data.empty()) return whole;
            whole.type = part->type;
            whole.format = part->format;
            whole.data += part->data;
        }
    }

    void dispatch(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest: answer(event.xselectionrequest); break;
            case SelectionClear:
                // The offers go along with ownership, since another program's contents now stand
                // in their place.
                if (event.xselectionclear.selection == selection_ && event.xselectionclear.window == window_) {
                    owned_ = false;
                    offers_.clear();
                }
                break;
            case PropertyNotify:
                // Deletions on our own window come this way too; continue_transfer ignores
                // whatever matches no transfer.
                if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
                break;
            default: break;
        }
    }

    // Takes data in Xlib's layout and converts its size to elements: 24 bytes of 8-byte longs are
    // written as 3 elements.
    void write_property(Window window, Atom property, Atom type, int format, std::string_view data) {
        XChangeProperty(display_.get(), window, property, type, format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size() / element_size(format)));
    }

    void answer(const XSelectionRequestEvent& request) {
        Display* d = display_.get();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // No property means refusal. It stays that way unless a branch below writes data, so a
        // requestor gets an answer even when we have nothing for it.
        reply.property = None;
        // Requestors of the oldest kind name no property: the target is the property then.
        const Atom property = request.property == None ? request.target : request.property;
        // A request from before we took the selection was meant for the previous owner: with
        // ownership from time 5000, one stamped 4990 is refused.
        const bool current = request.time == CurrentTime || request.time >= owner_time_;
        if (owned_ && request.selection == selection_ && current) {
            if (request.target == targets_) {
                // The two targets answered by this function itself come first, then the offers in
                // the order they were first written.
                std::vector<long> atoms{static_cast<long>(targets_), static_cast<long>(timestamp_)};
                for (const auto& offer : offers_) atoms.push_back(static_cast<long>(offer.target));
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
                reply.property = property;
            } else if (request.target == timestamp_) {
                const long time = static_cast<long>(owner_time_);
                XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&time), 1);
                reply.property = property;
            } else if (const auto it = find_offer(request.target); it != offers_.end()) {
                // Data of exactly max_chunk_ bytes still goes in one piece. Anything larger is
                // only announced here, with its size in bytes, and continue_transfer sends it as
                // the requestor deletes the property.
                if (it->data.size() > max_chunk_) {
                    // The requestor deletes the property to ask for each increment.
                    XSelectInput(d, request.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(it->data.size());
                    XChangeProperty(d, request.requestor, property, incr_, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    transfers_.push_back({request.requestor, property, *it, 0, false, Clock::now() + kIncrementTimeout});
                } else {
                    write_property(request.requestor, property, it->type, it->format, it->data);
                }
                reply.property = property;
            }
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // this notice arrives.
        XEvent event{};
        event.xselection = reply;
        XSendEvent(d, request.requestor, False, NoEventMask, &event);
        // The round trip makes the server process the writes above, so an error about a vanished
        // window has arrived before the errors are taken.
        XSync(d, False);
        // A requestor that went away meanwhile makes errors nobody needs.
        x11::take_errors(d);
    }

    void continue_transfer(const XPropertyEvent& notice) {
        const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& transfer) {
            return transfer.requestor == notice.window && transfer.property == notice.atom;
        });
        if (it == transfers_.end()) return;
        Display* d = display_.get();
        // This deletion confirms the empty increment, so nothing remains to be sent.
        if (it->finished) {
            transfers_.erase(it);
            return;
        }
        // Whole elements only.
        const std::size_t unit = element_size(it->offer.format);
        // With a chunk of 262144 bytes, 600000 bytes go out as 262144, 262144, 75712 and then 0. A
        // chunk of 261116 with 8-byte elements is first rounded down to 261112.
        const std::size_t size = std::min(max_chunk_ / unit * unit, it->offer.data.size() - it->sent);
        write_property(it->requestor, it->property, it->offer.type, it->offer.format,
                       std::string_view(it->offer.data).substr(it->sent, size));
        it->sent += size;
        // The empty increment after the last one tells the requestor that the data is complete.
        it->finished = size == 0;
        it->deadline = Clock::now() + kIncrementTimeout;
        XFlush(d);
        x11::take_errors(d);
    }

    x11::DisplayPtr display_;
    Window window_ = None;
    Atom selection_ = None;
    Atom targets_ = None;
    Atom timestamp_ = None;
    Atom incr_ = None;
    Atom utf8_ = None;
    Atom text_ = None;
    Atom plain_utf8_ = None;
    Atom password_hint_ = None;
    Atom reply_property_ = None;
    Atom time_property_ = None;
    std::vector<Atom> protocol_targets_;
    std::size_t max_chunk_ = kMaxChunk;

    // What we last heard; still_owned() checks it against the server.
    bool owned_ = false;
    Time owner_time_ = CurrentTime;
    // Kept in the order the targets were first written, which is also the order they are listed
    // in.
    std::vector<Offer> offers_;
    std::vector<Transfer> transfers_;
    // What each target held when last read, so that putting it back keeps its type.
    std::map<Atom, Offer> last_read_;
};

// The caller's side of the thread. The mutex guards only the queue and the stop flag; the
// Clipboard needs no lock because only the thread touches it.
class X11Pasteboard final : public Pasteboard {
public:
    static core::Result<std::shared_ptr<X11Pasteboard>, std::string> start(x11::DisplayPtr display,
                                                                             X11Selection selection) {
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) return core::fail("cannot start the clipboard: " + std::string(std::strerror(errno)));
        // From here the object owns the eventfd, so the failure path below closes it through the
        // destructor.
        auto pasteboard = std::shared_ptr<X11Pasteboard>(new X11Pasteboard(wake));
        const bool primary = selection == X11Selection::Primary;
        auto clipboard = std::make_shared<Clipboard>(std::move(display), primary ? "PRIMARY" : "CLIPBOARD");
        auto thread = core::spawn_thread(primary ? "nv-primary" : "nv-clipboard",
                                         [self = pasteboard.get(), clipboard = std::move(clipboard)] {
                                             self->serve(*clipboard);
                                         });
        if (!thread) return core::fail("cannot start the clipboard thread: " + thread.error());
        pasteboard->thread_ = std::move(*thread);
        return pasteboard;
    }

    ~X11Pasteboard() override {
        {
            // The flag must be set before the wake-up, or the thread could look, find nothing to
            // do and sleep again.
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        // Closed only after the join, since the thread polls and reads this descriptor.
        close(wake_fd_);
    }

    X11Pasteboard(const X11Pasteboard&) = delete;
    X11Pasteboard& operator=(const X11Pasteboard&) = delete;

    std::vector<std::string> types() override {
        return call<std::vector<std::string>>([](Clipboard& clipboard) { return clipboard.types(); });
    }

    std::optional<std::string> data_for_type(std::string_view type) override {
        return call<std::optional<std::string>>([&](Clipboard& clipboard) { return clipboard.data_for_type(type); });
    }

    void clear_contents() override {
        // The bool carries no meaning; call() needs some result type it can default-construct.
        call<bool>([](Clipboard& clipboard) {
            clipboard.clear_contents();
            return true;
        });
    }

    void set_string(std::string_view text, std::string_view type) override { set_data(text, type); }

    void set_data(std::string_view data, std::string_view type) override {
        call<bool>([&](Clipboard& clipboard) {
            clipboard.set(data, type);
            return true;
        });
    }

private:
    explicit X11Pasteboard(int wake_fd) : wake_fd_(wake_fd) {}

    using Task = std::function<void(Clipboard*)>;

    // Runs the work on the clipboard thread and waits for its result; a default result when the
    // thread has ended.
    template <class T>
    T call(const std::function<T(Clipboard&)>& work) {
        // Shared because std::function requires a copyable callable and a promise can only be
        // moved.
        auto promise = std::make_shared<std::promise<T>>();
        auto result = promise->get_future();
        {
            std::lock_guard guard(mutex_);
            // Checked under the lock that guards the queue, so no task can slip in after
            // FinishTasks has emptied it and leave its caller waiting forever.
            if (stopping_) return T{};
            // `work` may be held by reference, because this function doesn't return before the
            // task has run or been finished with null.
            tasks_.push_back([promise, &work](Clipboard* clipboard) {
                if (!clipboard) {
                    promise->set_value(T{});
                    return;
                }
                try {
                    promise->set_value(work(*clipboard));
                } catch (...) {
                    // An exception travels to the waiting caller instead of ending the thread.
                    promise->set_exception(std::current_exception());
                }
            });
        }
        wake();
        try {
            return result.get();
        } catch (const std::exception& e) {
            core::log(core::Level::Error, kTarget, "clipboard request failed", {{"error", e.what()}});
            return T{};
        }
    }

    void wake() {
        // An eventfd takes 8-byte values and adds them up, so several wake-ups may merge into one.
        // That loses nothing, as serve takes the whole queue at once.
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }

    // Whoever still waits when the thread ends, normally or not, gets an empty answer.
    class FinishTasks {
    public:
        explicit FinishTasks(X11Pasteboard& pasteboard) : pasteboard_(pasteboard) {}
        ~FinishTasks() {
            std::deque<Task> left;
            {
                std::lock_guard guard(pasteboard_.mutex_);
                pasteboard_.stopping_ = true;
                left.swap(pasteboard_.tasks_);
            }
            // Run outside the lock; the null clipboard makes each task deliver its empty result.
            for (auto& task : left) task(nullptr);
        }
        FinishTasks(const FinishTasks&) = delete;
        FinishTasks& operator=(const FinishTasks&) = delete;

    private:
        X11Pasteboard& pasteboard_;
    };

    void serve(Clipboard& clipboard) {
        // Declared first so that its destructor runs however the loop is left, including by an
        // exception.
        const FinishTasks finish(*this);
        for (;;) {
            std::deque<Task> tasks;
            {
                std::lock_guard guard(mutex_);
                if (stopping_) break;
                // Taking the whole queue lets callers add tasks while these run without the lock.
                tasks.swap(tasks_);
            }
            for (auto& task : tasks) task(&clipboard);
            clipboard.serve_pending();
            // Xlib can read further events while a request is being answered, and sleeping now
            // would leave them unserved until the socket stirs again.
            if (clipboard.has_queued_events()) continue;
            {
                std::lock_guard guard(mutex_);
                if (!tasks_.empty() || stopping_) continue;
            }
            std::array<pollfd, 2> fds{{{clipboard.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
            if (poll(fds.data(), fds.size(), clipboard.poll_timeout_ms()) < 0 && errno != EINTR) {
                core::log(core::Level::Error, kTarget, "cannot wait for clipboard requests",
                          {{"error", std::strerror(errno)}});
                break;
            }
            // Reading resets the counter, without which poll would return at once forever. The
            // queue is examined after this, so a task added in between is picked up and costs at
            // most one extra round.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!read(wake_fd_, &count, sizeof count);
            }
        }
    }

    const int wake_fd_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::deque<Task> tasks_;
    std::thread thread_;
};

}  // namespace

// Each call opens its own connection and starts its own thread, so the two selections don't hold
// each other up.
core::Result<std::shared_ptr<Pasteboard>, std::string> x11_pasteboard(const std::string& display_name,
                                                                     X11Selection selection) {
    auto display = x11::open_display(display_name);
    if (!display) return core::fail(std::move(display.error()));
    auto pasteboard = X11Pasteboard::start(std::move(*display), selection);
    if (!pasteboard) return core::fail(std::move(pasteboard.error()));
    return std::shared_ptr<Pasteboard>(std::move(*pasteboard));
}

}  // namespace nv::os
