// A dictation start whose threads cannot be made, on POSIX (the default stack of new threads is
// made too large to map).
#include <gtest/gtest.h>
#include <pthread.h>

#include "tests/unit/dictation_fixture.h"

namespace tovalen {
namespace {

class DictationRunNoThreadsTest : public DictationTest {};

// Threads cannot be made while the default stack is larger than the whole user address space
// (256 TB against 128 TB), whatever the overcommit policy.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 48);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST_F(DictationRunNoThreadsTest, StartWhosePumpCannotBeMadeClosesTheMicrophoneAndHidesTheBar) {
  journal_->clear();
  {
    NoNewThreads no_threads;
    EXPECT_ANY_THROW(dictation_->_start_rec("he"));
  }
  EXPECT_FALSE(rec().on.load());
  EXPECT_FALSE(mic_->running());
  EXPECT_FALSE(mic_->deliver({0.5f})) << "the stream still delivers";
  EXPECT_FALSE(overlay_.wanted()) << "bar still shown";
  const auto entries = journal_->entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "audio.close");
  EXPECT_EQ(dictation_->threads_running(), 0u);
}

}  // namespace
}  // namespace tovalen
