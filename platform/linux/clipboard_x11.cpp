// The clipboard on X11: the CLIPBOARD selection. What we offer is served by a hidden window
// on a thread and a connection of its own until another program takes the selection; reads
// go through a second connection with a window of their own and a time-out per answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "platform/clipboard.h"
#include "platform/linux/x11_error_trap.h"

namespace tovalen {

namespace {

// How long one answer of the clipboard's owner (a conversion, or one piece of an
// incremental transfer) may take.
constexpr auto READ_TIMEOUT = std::chrono::milliseconds(1000);
// The most a snapshot keeps, all formats together.
constexpr std::size_t SNAPSHOT_MAX_BYTES = 16u << 20;
// Piece size when reading a property, in 32-bit units.
constexpr long PROPERTY_PIECE = 1L << 20;
// How long the clipboard manager may take to copy our content when we hand it over.
constexpr auto HAND_OVER_WAIT = std::chrono::milliseconds(1000);
// The most target/property pairs one MULTIPLE request may name.
constexpr long MULTIPLE_MAX_PAIRS = 1024;

// Targets that describe the selection or act on it rather than carry its content.
const std::set<std::string>& meta_targets() {
  static const std::set<std::string> names = {"TARGETS",        "MULTIPLE", "TIMESTAMP",
                                              "SAVE_TARGETS",   "DELETE",   "INSERT_SELECTION",
                                              "INSERT_PROPERTY"};
  return names;
}

const std::vector<std::string>& text_targets() {
  static const std::vector<std::string> names = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                 "STRING", "TEXT"};
  return names;
}

std::string utf8_to_latin1(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    unsigned cp = len == 1 ? c : c & (0x3f >> (len - 1));
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp <= 0xff ? static_cast<char>(cp) : '?');
    i += len;
  }
  return out;
}

std::string latin1_to_utf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

Display* open_display() {
  init_x_threads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    throw ClipboardError("clipboard: cannot open the X display \"" +
                         env_var("DISPLAY").value_or("") + "\"");
  }
  return d;
}

// Largest property we write in one request.
std::size_t max_property_bytes(Display* d) {
  long units = XExtendedMaxRequestSize(d);
  if (units <= 0) units = XMaxRequestSize(d);
  return static_cast<std::size_t>(units) * 4 - 64;
}

struct OfferItem {
  std::string name;
  std::string bytes;
  Atom target = None;
  Atom type = None;
};
using Offer = std::vector<OfferItem>;

// What the owner thread and the facility share. The owner thread alone reads events of
// `dpy`; the facility may send requests on it (Xlib is set up for threads).
struct Owner {
  Display* dpy = nullptr;
  Window win = None;
  Atom clipboard = None, targets = None, multiple = None, utf8 = None, atom_pair = None;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::shared_ptr<const Offer> offer;  // what we serve while we own the selection

  std::shared_ptr<const Offer> current() {
    std::lock_guard lock(mu);
    return offer;
  }
  void poke() { (void)!write(wake[1], "x", 1); }

  void run() {
    int xfd = ConnectionNumber(dpy);
    while (!stop) {
      while (!stop && XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        XErrorTrap trap(dpy);  // a requestor may vanish while we answer it
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) {
          // Asked under the lock that take() holds while it publishes and takes over, so a clear
          // left from an earlier loss never wipes an offer made just now.
          std::lock_guard lock(mu);
          if (XGetSelectionOwner(dpy, clipboard) != win) offer.reset();
        }
      }
      if (stop) break;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        (void)!read(wake[0], buf, sizeof buf);
      }
    }
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }

  void answer(const XSelectionRequestEvent& r) {
    // Obsolete requestors name no property; the target then serves as one.
    Atom prop = r.property == None ? r.target : r.property;
    bool ok = false;
    auto items = current();
    if (r.selection == clipboard && r.owner == win && items) {
      if (r.target == multiple)
        ok = r.property != None && answer_multiple(r.requestor, prop, *items);
      else
        ok = convert(r.requestor, r.target, prop, *items);
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.property = ok ? prop : None;
    reply.xselection.time = r.time;
    XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
  }

  // Writes `target` of what we offer into the requestor's property; false when we have none.
  bool convert(Window requestor, Atom target, Atom prop, const Offer& items) {
    if (target == targets) {
      std::vector<Atom> list = {targets, multiple};
      for (const auto& it : items) list.push_back(it.target);
      XChangeProperty(dpy, requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()),
                      static_cast<int>(list.size()));
      return true;
    }
    for (const auto& it : items) {
      if (it.target != target) continue;
      XChangeProperty(dpy, requestor, prop, it.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it.bytes.data()),
                      static_cast<int>(it.bytes.size()));
      return true;
    }
    return false;
  }

  // Several targets at once (a clipboard manager copies everything so): the property holds
  // (target, property) pairs; each is converted, and a pair we cannot serve gets None for its
  // property.
  bool answer_multiple(Window requestor, Atom prop, const Offer& items) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, requestor, prop, 0, MULTIPLE_MAX_PAIRS * 2, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) != Success ||
        !data)
      return false;
    std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + n);
    XFree(data);
    if (format != 32 || pairs.size() % 2) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2)
      if (pairs[i + 1] == None || pairs[i] == multiple ||
          !convert(requestor, pairs[i], pairs[i + 1], items))
        pairs[i + 1] = None;
    XChangeProperty(dpy, requestor, prop, atom_pair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    return true;
  }
};

// One answer of the selection's owner.
struct Converted {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

class X11Clipboard : public Clipboard {
 public:
  X11Clipboard() : rdpy_(open_display()), owner_(std::make_shared<Owner>()) {
    rwin_ = XCreateSimpleWindow(rdpy_, DefaultRootWindow(rdpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(rdpy_, rwin_, PropertyChangeMask);
    clipboard_ = XInternAtom(rdpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(rdpy_, "TARGETS", False);
    incr_ = XInternAtom(rdpy_, "INCR", False);
    utf8_ = XInternAtom(rdpy_, "UTF8_STRING", False);
    prop_ = XInternAtom(rdpy_, "TOVALEN_SELECTION", False);
    plain_utf8_ = XInternAtom(rdpy_, "text/plain;charset=utf-8", False);
    try {
      owner_->dpy = open_display();
    } catch (...) {
      XCloseDisplay(rdpy_);
      throw;
    }
    Owner& o = *owner_;
    o.win = XCreateSimpleWindow(o.dpy, DefaultRootWindow(o.dpy), 0, 0, 1, 1, 0, 0, 0);
    o.clipboard = clipboard_;
    o.targets = targets_;
    o.multiple = XInternAtom(o.dpy, "MULTIPLE", False);
    o.atom_pair = XInternAtom(o.dpy, "ATOM_PAIR", False);
    manager_ = XInternAtom(rdpy_, "CLIPBOARD_MANAGER", False);
    save_targets_ = XInternAtom(rdpy_, "SAVE_TARGETS", False);
    o.utf8 = utf8_;
    max_bytes_ = max_property_bytes(o.dpy);
    if (pipe(o.wake) != 0) {
      XCloseDisplay(o.dpy);
      XCloseDisplay(rdpy_);
      throw ClipboardError("clipboard: cannot create the wake-up pipe");
    }
    XFlush(o.dpy);
    auto shared = owner_;
    owner_thread_.start("clipboard", [shared] { shared->run(); });
  }

  // The owner thread ends before the connections and what it shares with us go.
  ~X11Clipboard() override {
    owner_->stop = true;
    owner_->poke();
    owner_thread_.join();
    // Closed only now: a poke after the thread had closed them could write into whatever file
    // took the descriptor's number meanwhile.
    close(owner_->wake[0]);
    close(owner_->wake[1]);
    XDestroyWindow(rdpy_, rwin_);
    XCloseDisplay(rdpy_);
  }

  std::string read_text() override {
    std::lock_guard lock(read_mu_);
    XErrorTrap trap(rdpy_);
    Window owner = XGetSelectionOwner(rdpy_, clipboard_);
    if (owner == None) throw ClipboardError("clipboard is empty");
    if (owner == owner_->win) {
      if (auto items = owner_->current())
        for (const auto& name : text_targets())
          for (const auto& it : *items)
            if (it.name == name) return name == "STRING" ? latin1_to_utf8(it.bytes) : it.bytes;
      throw ClipboardError("clipboard holds no text");
    }
    bool timed_out = false;
    for (Atom target : {utf8_, static_cast<Atom>(XA_STRING)}) {
      auto got = convert(target, SNAPSHOT_MAX_BYTES, timed_out);
      // Some owners answer every target with their one format (xclip with an image does).
      if (got && got->format == 8 && got->type == XA_STRING) return latin1_to_utf8(got->bytes);
      if (got && got->format == 8 && (got->type == utf8_ || got->type == plain_utf8_))
        return got->bytes;
      if (timed_out) throw ClipboardError("clipboard read timed out");
    }
    throw ClipboardError("clipboard holds no text");
  }

  void write_text(const std::string& text) override {
    Offer items;
    for (const auto& name : text_targets())
      items.push_back({name, name == "STRING" ? utf8_to_latin1(text) : text});
    take(std::move(items));
  }

  ClipboardSnapshot save() override {
    try {
      return save_or_throw();
    } catch (...) {
      return ClipboardSnapshot{{}, false};
    }
  }

  HandOver hand_over() override {
    std::lock_guard lock(read_mu_);
    XErrorTrap trap(rdpy_);
    if (XGetSelectionOwner(rdpy_, clipboard_) != owner_->win || !owner_->current())
      return HandOver::not_ours;
    if (XGetSelectionOwner(rdpy_, manager_) == None) return HandOver::no_manager;
    // No list of targets given: the manager keeps every one we offer.
    XDeleteProperty(rdpy_, rwin_, prop_);
    XConvertSelection(rdpy_, manager_, save_targets_, prop_, rwin_, CurrentTime);
    XEvent e;
    bool timed_out = false;
    if (!wait_event(
            [&](const XEvent& ev) {
              return ev.type == SelectionNotify && ev.xselection.requestor == rwin_ &&
                     ev.xselection.selection == manager_;
            },
            &e, timed_out, HAND_OVER_WAIT))
      return HandOver::refused;
    XDeleteProperty(rdpy_, rwin_, prop_);
    return e.xselection.property == None ? HandOver::refused : HandOver::kept;
  }

  void restore(const ClipboardSnapshot& snap) override {
    Offer items;
    for (const auto& [name, bytes] : snap.items)
      if (!meta_targets().count(name) && !name.empty()) items.push_back({name, bytes});
    if (items.empty()) {
      clear();
      return;
    }
    take(std::move(items));
  }

 private:
  ClipboardSnapshot save_or_throw() {
    std::lock_guard lock(read_mu_);
    XErrorTrap trap(rdpy_);  // an owner may list atoms that do not exist
    ClipboardSnapshot snap;
    Window owner = XGetSelectionOwner(rdpy_, clipboard_);
    if (owner == None) return snap;
    if (owner == owner_->win) {
      if (auto items = owner_->current())
        for (const auto& it : *items) snap.items.emplace_back(it.name, it.bytes);
      return snap;
    }
    bool timed_out = false;
    oversize_ = false;
    auto list = convert(targets_, SNAPSHOT_MAX_BYTES, timed_out);
    std::vector<Atom> wanted;
    bool listed = list && list->format == 32;
    if (listed) {
      const auto* atoms = reinterpret_cast<const long*>(list->bytes.data());
      for (std::size_t i = 0; i < list->bytes.size() / sizeof(long); ++i) {
        auto a = static_cast<Atom>(atoms[i]);
        if (a != None && std::find(wanted.begin(), wanted.end(), a) == wanted.end())
          wanted.push_back(a);
      }
    } else if (!timed_out) {
      wanted = {utf8_, XA_STRING};  // an owner that cannot list its formats
    }
    std::size_t total = 0;
    for (Atom a : wanted) {
      char* raw = XGetAtomName(rdpy_, a);
      if (!raw) continue;
      std::string name = raw;
      XFree(raw);
      if (meta_targets().count(name)) continue;
      auto got = convert(a, SNAPSHOT_MAX_BYTES - total, timed_out);
      if (timed_out) break;  // an owner that does not answer will not answer the rest either
      // Only byte data is kept: 16- and 32-bit answers are descriptions, not content.
      if (!got || got->format != 8) continue;
      total += got->bytes.size();
      snap.items.emplace_back(std::move(name), std::move(got->bytes));
      if (!listed) break;  // one text is enough
    }
    snap.complete = !timed_out && !oversize_;
    return snap;
  }

  // Asks the owner for `target` and waits for its answer; none when it refuses, sends more
  // than `limit` bytes or does not answer in time (then `timed_out` is set).
  std::optional<Converted> convert(Atom target, std::size_t limit, bool& timed_out) {
    timed_out = false;
    XDeleteProperty(rdpy_, rwin_, prop_);
    XConvertSelection(rdpy_, clipboard_, target, prop_, rwin_, CurrentTime);
    XEvent e;
    if (!wait_event(
            [&](const XEvent& ev) {
              return ev.type == SelectionNotify && ev.xselection.requestor == rwin_ &&
                     ev.xselection.selection == clipboard_ && ev.xselection.target == target;
            },
            &e, timed_out))
      return std::nullopt;
    if (e.xselection.property == None) return std::nullopt;
    Converted out;
    if (!read_property(out, limit, true)) return std::nullopt;
    if (out.type != incr_) return out;
    return read_incremental(limit, timed_out);
  }

  // Receives an answer sent in pieces: each piece is a new value of our property, taken by
  // deleting it; an empty piece ends the transfer.
  std::optional<Converted> read_incremental(std::size_t limit, bool& timed_out) {
    Converted all;
    bool too_big = false;
    for (;;) {
      XEvent e;
      if (!wait_event(
              [&](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == rwin_ &&
                       ev.xproperty.atom == prop_ && ev.xproperty.state == PropertyNewValue;
              },
              &e, timed_out))
        return std::nullopt;
      Converted piece;
      if (!read_property(piece, SNAPSHOT_MAX_BYTES, true)) return std::nullopt;
      if (piece.bytes.empty()) break;
      all.type = piece.type;
      all.format = piece.format;
      if (all.bytes.size() + piece.bytes.size() > limit) too_big = true;
      if (!too_big) all.bytes += piece.bytes;
    }
    if (too_big) {
      oversize_ = true;
      return std::nullopt;
    }
    return all;
  }

  // Reads our property whole (deleting it when asked); false when it is missing or larger
  // than `limit`.
  bool read_property(Converted& out, std::size_t limit, bool remove) {
    long offset = 0;
    for (;;) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(rdpy_, rwin_, prop_, offset, PROPERTY_PIECE, False, AnyPropertyType,
                             &type, &format, &n, &after, &data) != Success)
        return false;
      if (type == None) {
        if (data) XFree(data);
        return false;
      }
      // Xlib hands 32-bit items over as longs.
      std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      if (out.bytes.size() + n * unit > limit) {
        oversize_ = true;
        XFree(data);
        if (remove) XDeleteProperty(rdpy_, rwin_, prop_);
        return false;
      }
      out.type = type;
      out.format = format;
      out.bytes.append(reinterpret_cast<const char*>(data), n * unit);
      XFree(data);
      offset += static_cast<long>(n * static_cast<unsigned long>(format) / 32);
      if (after == 0) break;
    }
    if (remove) XDeleteProperty(rdpy_, rwin_, prop_);
    XFlush(rdpy_);
    return true;
  }

  // Waits (at most `limit`) for an event that `match` accepts; on time-out sets `timed_out`
  // and answers false.
  bool wait_event(const std::function<bool(const XEvent&)>& match, XEvent* out, bool& timed_out,
                  std::chrono::milliseconds limit = READ_TIMEOUT) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int fd = ConnectionNumber(rdpy_);
    for (;;) {
      while (XPending(rdpy_)) {
        XNextEvent(rdpy_, out);
        if (match(*out)) return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        return false;
      }
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
  }

  void take(Offer items) {
    Owner& o = *owner_;
    Offer kept;
    for (auto& it : items) {
      if (it.bytes.size() > max_bytes_) continue;  // more than one property holds
      it.target = XInternAtom(o.dpy, it.name.c_str(), False);
      if (it.name == "TEXT") {
        it.type = utf8_valid(it.bytes) ? utf8_ : XA_STRING;
      } else {
        it.type = it.target;
      }
      kept.push_back(std::move(it));
    }
    if (kept.empty()) throw ClipboardError("clipboard: nothing that can be offered");
    bool ours = false;
    {
      std::lock_guard lock(o.mu);
      o.offer = std::make_shared<const Offer>(std::move(kept));
      XSetSelectionOwner(o.dpy, clipboard_, o.win, CurrentTime);
      ours = XGetSelectionOwner(o.dpy, clipboard_) == o.win;
      if (!ours) o.offer.reset();
    }
    o.poke();
    if (!ours) throw ClipboardError("clipboard: could not take the selection");
  }

  void clear() {
    Owner& o = *owner_;
    {
      std::lock_guard lock(o.mu);
      o.offer.reset();
    }
    XSetSelectionOwner(o.dpy, clipboard_, None, CurrentTime);
    // A round trip, so the server has dropped the owner before any other client asks it.
    XSync(o.dpy, False);
    o.poke();
  }

  std::mutex read_mu_;
  Display* rdpy_;
  Window rwin_ = None;
  Atom clipboard_ = None, targets_ = None, incr_ = None, utf8_ = None, prop_ = None;
  Atom plain_utf8_ = None, manager_ = None, save_targets_ = None;
  bool oversize_ = false;  // a read since save began met more than its limit; under read_mu_
  std::shared_ptr<Owner> owner_;
  ThreadGroup owner_thread_;
  std::size_t max_bytes_ = 0;
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  return std::make_shared<X11Clipboard>();
}

}  // namespace tovalen
