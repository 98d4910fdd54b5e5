// The X11 clipboard facility against a real X server and real other clients: xclip, a GTK
// field, a second instance of the facility, and an owner that never answers.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clipboard.h"
#include "platform/keyboard.h"
#include "tests/desktop/support/child_process.h"
#include "tests/desktop/support/clipboard_manager.h"
#include "tests/desktop/support/text_field.h"
#include "tests/support/scoped_env.h"

namespace tovalen {
namespace {

using testing::Child;
using testing::eventually;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::TextField;
using testing::write_file;

// Checks the clipboard from both sides of an X11 selection: what the facility writes is read by
// xclip, a GTK field or a second instance, and what xclip or small hand-written owners offer is
// read, saved and restored by it. The fixture's clip is the instance under test, with xclip_in and
// xclip_out as the foreign writer and reader. An X11 owner serves its data on request, so content
// goes when its owner goes. The tests build on that: they stop owners, hand content to a manager,
// and put up owners that answer badly or not at all.
const std::string HEBREW = "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u05e2\u05d5\u05dc\u05dd";

class ClipboardX11 : public ::testing::Test {
 protected:
  // Asks the server over a connection of its own, so the answer does not depend on the facility
  // under test. It is None when nobody owns the clipboard.
  static Window clipboard_owner() {
    Display* d = XOpenDisplay(nullptr);
    Window w = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
    XCloseDisplay(d);
    return w;
  }
  // What `xclip -o` prints for a target, or none when it fails.
  std::optional<std::string> xclip_out(const std::string& target = "") {
    std::string out = dir.file("xclip.out");
    std::vector<std::string> argv = {"xclip", "-o", "-selection", "clipboard"};
    // Without a target the option is left out and xclip asks for its own default.
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    if (run(argv, nullptr, out.c_str()) != 0) return std::nullopt;
    return read_file(out);
  }
  // xclip holding `data` as `target` until the returned child is ended.
  std::unique_ptr<Child> xclip_in(const std::string& data, const std::string& target = "") {
    std::string in = dir.file("xclip.in");
    write_file(in, data);
    // With -quiet xclip stays in the foreground, so the child is the process that owns the
    // selection, and ending it ends the ownership.
    std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard", "-i"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    // The clipboard may already have an owner, often clip itself. Waiting for a different one
    // keeps the check from passing on the old owner before xclip has taken over.
    Window before = clipboard_owner();
    auto child = std::make_unique<Child>(argv, in.c_str(), "/dev/null");
    EXPECT_TRUE(eventually([&] {
      Window now = clipboard_owner();
      return now != None && now != before;
    }));
    return child;
  }
  std::string make_png(const std::string& name, const std::string& size, bool noise) {
    std::string path = dir.file(name);
    std::vector<std::string> argv = {"convert", "-size", size, "xc:red"};
    // Random pixels hardly compress, so the 1000x1000 image stays large as a PNG, where plain red
    // would shrink to very little.
    if (noise) argv.insert(argv.end(), {"+noise", "Random"});
    argv.push_back("png:" + path);
    EXPECT_EQ(run(argv), 0);
    return path;
  }

  TempDir dir;
  std::shared_ptr<Clipboard> clip = make_clipboard();
};

TEST_F(ClipboardX11, HebrewTextRoundTripsThroughUsAndOthers) {
  clip->write_text(HEBREW);
  EXPECT_EQ(clip->read_text(), HEBREW);
  // Another client reads it through the selection, as served by our window.
  auto other = make_clipboard();
  EXPECT_EQ(other->read_text(), HEBREW);
  EXPECT_EQ(xclip_out(), HEBREW);
  EXPECT_EQ(xclip_out("UTF8_STRING"), HEBREW);
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"), HEBREW);
  auto targets = xclip_out("TARGETS").value_or("");
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " in " << targets;
  // STRING is Latin-1: what it cannot hold becomes "?".
  clip->write_text("caf\u00e9 \u05e9\u05dc");
  // In Latin-1 the accented e is the single byte E9, and each of the two Hebrew letters becomes
  // one question mark, not one for each of its UTF-8 bytes.
  EXPECT_EQ(xclip_out("STRING"), "caf\xe9 ??");
  // The loss is confined to STRING: the same content read as text by another instance is whole.
  EXPECT_EQ(other->read_text(), "caf\u00e9 \u05e9\u05dc");
}

TEST_F(ClipboardX11, ReadsWhatAnotherProgramWroteAfterLosingTheSelection) {
  clip->write_text("ours");
  auto xclip = xclip_in(HEBREW);
  EXPECT_EQ(clip->read_text(), HEBREW);
  // The snapshot holds the bytes themselves, so it can be restored after xclip has ended.
  auto snap = clip->save();
  ASSERT_FALSE(snap.items.empty());
  xclip->stop();
  // The owner is gone: the clipboard is empty now.
  EXPECT_TRUE(eventually([&] { return clip->save().items.empty(); }));
  // An empty clipboard is an error for read_text, not an empty string, while save answers it with
  // a snapshot without items.
  EXPECT_THROW(clip->read_text(), ClipboardError);
  clip->restore(snap);
  EXPECT_EQ(xclip_out(), HEBREW);
  EXPECT_EQ(make_clipboard()->read_text(), HEBREW);
}

TEST_F(ClipboardX11, GtkFieldPastesOurText) {
  auto kb = make_keyboard();
  TextField field;
  ASSERT_TRUE(field.ready());
  clip->write_text(HEBREW);
  // The key press goes to whatever has the focus, so the field must be ready first.
  kb->send("ctrl+v");
  EXPECT_EQ(field.wait_for(HEBREW), HEBREW);
}

TEST_F(ClipboardX11, ImageSnapshotIsRestoredByteForByte) {
  // The large one goes in pieces (INCR) from xclip.
  for (auto [name, size, noise] :
       {std::tuple{"small.png", "32x32", false}, std::tuple{"large.png", "1000x1000", true}}) {
    std::string png_path = make_png(name, size, noise);
    std::string png = read_file(png_path).value_or("");
    ASSERT_FALSE(png.empty());
    ClipboardSnapshot snap;
    {
      // The inner scope ends xclip before the restore below, so from then on the image can come
      // from clip alone.
      auto xclip = xclip_in(png, "image/png");
      EXPECT_THROW(clip->read_text(), ClipboardError) << "an image is no text";
      snap = clip->save();
    }
    ASSERT_EQ(snap.items.size(), 1u) << name;
    EXPECT_EQ(snap.items[0].first, "image/png");
    EXPECT_EQ(snap.items[0].second.size(), png.size()) << name;
    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary image. The
    // size check above gives the readable clue.
    EXPECT_TRUE(snap.items[0].second == png) << name;
    clip->restore(snap);
    EXPECT_TRUE(xclip_out("image/png") == png) << name;
    EXPECT_EQ(clip->save(), snap);
    EXPECT_THROW(clip->read_text(), ClipboardError);
    EXPECT_THROW(make_clipboard()->read_text(), ClipboardError);
    // The second instance has to fetch the bytes from clip through the X server, the large image
    // included.
    EXPECT_EQ(make_clipboard()->save(), snap) << name;
  }
}

// Over the snapshot limit (a 20 MB screenshot), the snapshot says it is not whole, so that
// nobody puts back half of it; below it, and for text, it is whole.
TEST_F(ClipboardX11, ASnapshotOverTheLimitIsMarkedIncomplete) {
  struct Case {
    const char* what;
    std::size_t bytes;
    const char* target;
    bool complete;
  } cases[] = {
      {"text", 40, "", true},
      {"1 MB image", 1u << 20, "image/png", true},
      {"20 MB image", 20u << 20, "image/png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data(c.bytes, 'x');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    auto xclip = xclip_in(data, c.target);
    const ClipboardSnapshot snap = clip->save();
    EXPECT_EQ(snap.complete, c.complete);
    if (c.complete) {
      ASSERT_FALSE(snap.items.empty());
      EXPECT_TRUE(snap.items[0].second == data);
    }
    EXPECT_TRUE(xclip_out(c.target) == data) << "the owner's content changed";
  }
}

TEST_F(ClipboardX11, EmptySnapshotClearsTheClipboard) {
  clip->write_text("something");
  auto other = make_clipboard();
  clip->restore({});
  EXPECT_TRUE(clip->save().items.empty());
  EXPECT_TRUE(other->save().items.empty());
  EXPECT_THROW(other->read_text(), ClipboardError);
  EXPECT_FALSE(xclip_out().has_value());
  // Also when another program held it.
  auto xclip = xclip_in("theirs");
  // Restoring an empty snapshot clears the clipboard even though xclip owns it at this moment.
  clip->restore({});
  EXPECT_THROW(other->read_text(), ClipboardError);
}

// What we hand over before we end is still on the clipboard once we are gone: text and an image.
TEST_F(ClipboardX11, HandedOverContentOutlivesUs) {
  testing::ClipboardManager manager;
  ASSERT_TRUE(manager.running());
  const std::string png = read_file(make_png("user.png", "40x30", true)).value_or("");
  ASSERT_FALSE(png.empty());
  struct Case {
    std::string target, data;
  } cases[] = {{"UTF8_STRING", HEBREW}, {"image/png", png}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    {
      auto ours = make_clipboard();
      // Restore takes any target, so text and image go through the same steps here.
      ours->restore({{{c.target, c.data}}});
      EXPECT_EQ(ours->hand_over(), HandOver::kept);
    }
    // The instance that wrote the content is destroyed by now and the fixture's clip wrote
    // nothing, so the data must come from the manager. It may take over a little later, hence the
    // polling.
    EXPECT_TRUE(eventually([&] { return xclip_out(c.target) == c.data; }))
        << "the clipboard holds " << xclip_out(c.target).value_or("(nothing)").size() << " bytes";
  }
}

TEST_F(ClipboardX11, HandOverNeedsOurContentAndAManager) {
  // A manager left running would change the first answer below from no_manager to something else.
  ASSERT_EQ(testing::ClipboardManager::manager_owner(), 0u);
  clip->write_text("ours");
  EXPECT_EQ(clip->hand_over(), HandOver::no_manager);
  auto xclip = xclip_in("theirs");
  EXPECT_EQ(clip->hand_over(), HandOver::not_ours);
  // A manager that never answers: a bounded wait, then refused.
  xclip.reset();
  // Needed for the last case: hand_over answers not_ours unless the content is our own.
  clip->write_text("ours again");
  Display* d = XOpenDisplay(nullptr);
  // A window that is never shown is enough to own a selection. Nobody reads events on this
  // connection, so a request to it stays unanswered.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False), w, CurrentTime);
  // Waits until the server has handled the ownership. Otherwise hand_over, on another connection,
  // could still find no manager.
  XSync(d, False);
  EXPECT_EQ(clip->hand_over(), HandOver::refused);
  XCloseDisplay(d);
}

// An X client that takes the clipboard and never answers a request.
class SilentOwner {
 public:
  SilentOwner() : dpy_(XOpenDisplay(nullptr)) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), win_, CurrentTime);
    XSync(dpy_, False);
  }
  // Closing the connection destroys the window, and with it the ownership of the clipboard.
  ~SilentOwner() { XCloseDisplay(dpy_); }

 private:
  Display* dpy_;
  Window win_;
};

TEST_F(ClipboardX11, OwnerThatNeverAnswersTimesOut) {
  SilentOwner silent;
  try {
    clip->read_text();
    ADD_FAILURE() << "read from a silent owner";
  } catch (const ClipboardError& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  // Unlike read_text, save does not throw on a silent owner: it gives an empty snapshot.
  EXPECT_TRUE(clip->save().items.empty());
  // Writing takes the clipboard back from it.
  clip->write_text("back");
  EXPECT_EQ(make_clipboard()->read_text(), "back");
}

// An owner that lists an atom the server never made beside its text: asking the name of
// that atom is an X error, which must not end the process.
class OwnerWithBogusTarget {
 public:
  OwnerWithBogusTarget() : dpy_(XOpenDisplay(nullptr)) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
    XSync(dpy_, False);
    // Started after the ownership is settled. From here until the join, only the thread uses the
    // connection.
    thread_ = std::thread([this] { serve(); });
  }
  ~OwnerWithBogusTarget() {
    // The order matters: serve must have left its loop before the connection it uses is closed.
    stop_ = true;
    thread_.join();
    XCloseDisplay(dpy_);
  }

 private:
  void serve() {
    Atom targets = XInternAtom(dpy_, "TARGETS", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    while (!stop_) {
      // XNextEvent would block with nothing to read, and the thread would not notice stop_.
      // Polling every 5 ms lets it end soon after the flag is set.
      if (!XPending(dpy_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type != SelectionRequest) continue;
      const auto& r = e.xselectionrequest;
      XEvent reply{};
      // The reply repeats requestor, selection, target, property and time from the request, by
      // which the requestor recognises its answer.
      reply.xselection = {SelectionNotify, 0,        True,       dpy_,  r.requestor,
                          r.selection,     r.target, r.property, r.time};
      if (r.target == targets) {
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. The middle
        // entry is the atom that does not exist, placed before the text so that a reader has to
        // get past it.
        long list[] = {static_cast<long>(targets), 0x3ffffff0, static_cast<long>(utf8)};
        XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 3);
      } else if (r.target == utf8) {
        XChangeProperty(dpy_, r.requestor, r.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>("text"), 4);
      } else {
        // A property of None tells the requestor that this target is refused.
        reply.xselection.property = None;
      }
      XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
      XFlush(dpy_);
    }
  }

  Display* dpy_;
  Window win_;
  Atom clipboard_;
  // Set by the destructor's thread and read by serve, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ClipboardX11, SnapshotPassesOverTargetsThatDoNotExist) {
  OwnerWithBogusTarget owner;
  auto snap = clip->save();
  // Of the three atoms listed only the text becomes an item: TARGETS itself and the atom without a
  // name are left out.
  ASSERT_EQ(snap.items.size(), 1u);
  EXPECT_EQ(snap.items[0].first, "UTF8_STRING");
  EXPECT_EQ(snap.items[0].second, "text");
  EXPECT_EQ(clip->read_text(), "text");
}

// Not a test of the fixture, which would make its own clipboard before DISPLAY is emptied.
TEST(ClipboardX11NoDisplay, FailsWithClearError) {
  test::ScopedEnv no_display("DISPLAY", "");
  try {
    make_clipboard();
    ADD_FAILURE() << "no error without a display";
  } catch (const ClipboardError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open the X display"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tovalen
