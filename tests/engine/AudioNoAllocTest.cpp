// The mixer's render path never touches the heap: this test program's malloc,
// calloc, realloc and free count the calls made while the test renders.
#include <gtest/gtest.h>

#include <cstddef>

#include "engine/audio/AudioEngine.h"
#include "tests/engine/AudioTestSupport.h"

// Under a sanitizer, malloc belongs to the sanitizer's runtime.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define PARPBOX_NO_HEAP_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Compilers that define these macros but offer no __has_feature reach the same skip through this
// branch.
#define PARPBOX_NO_HEAP_COUNT 1
#endif

#ifndef PARPBOX_NO_HEAP_COUNT
extern "C" {
// The glibc entry points let the replacements below reach the real allocator without calling
// themselves.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {
// Thread-local, so only heap calls made on the test's own thread while it renders are counted,
// whatever other threads do.
thread_local bool countHeapCalls = false;
thread_local int heapCalls = 0;
}  // namespace

// These replace the program's allocator; each call made while counting is on adds one, then the
// call goes on to glibc.
extern "C" void* malloc(size_t size) {
  if (countHeapCalls) ++heapCalls;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  if (countHeapCalls) ++heapCalls;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  if (countHeapCalls) ++heapCalls;
  return __libc_realloc(block, size);
}
extern "C" void free(void* block) {
  // free of a null pointer touches no heap, so it is not counted.
  if (countHeapCalls && block) ++heapCalls;
  __libc_free(block);
}
#endif

namespace {

TEST(AudioRenderPath, NeverAllocatesOrFrees) {
#ifdef PARPBOX_NO_HEAP_COUNT
  GTEST_SKIP() << "the sanitizer owns malloc in this build";
#else
  audiotest::ClipMap clips;
  clips.files[":/clips/F01.wav"] = audiotest::ConstantWave(1, 11025, 3000, 200);
  clips.files[":/clips/F02.wav"] = audiotest::ConstantWave(2, 32000, 3000, 60);
  clips.files[":/clips/F03.wav"] = audiotest::ConstantWave(2, 44100, 3000, 90);
  AudioEngine engine(TAudioOutput::Manual, 44100, clips.Source());
  ASSERT_TRUE(engine.Open(audiotest::Fixture("tone-1s-44100-stereo.mp3")).ok);
  engine.WaitUntilDecoded();
  for (const char* name : {"F01", "F02", "F03"}) ASSERT_TRUE(engine.PlayResource(name));
  std::vector<float> out(2 * 4096);
  // Counting is on only around RenderFrames, so PlayResource and the transport calls between
  // renders may allocate without failing the test.
  auto render = [&](int frames) {
    countHeapCalls = true;
    engine.RenderFrames(out.data(), frames);
    countHeapCalls = false;
  };
  // The first render comes before Play, so the three clips are mixed while the track is not yet
  // playing.
  heapCalls = 0;
  render(256);
  ASSERT_TRUE(engine.Play());
  for (int i = 0; i < 40; ++i) {
    // Clips cutting each other off, at once and at a track position, resampled or not.
    ASSERT_TRUE(engine.PlayResource(i % 3 == 0   ? "F01"
                                    : i % 3 == 1 ? "F02"
                                                 : "F03",
                                    i % 2 ? TClipStart::Now() : TClipStart::AtTrack(i * 20)));
    // Odd and even render sizes alternate, so renders end at different points within the clips.
    render(i % 2 ? 256 : 777);
    // Pause, resume, stop and play again each change state between renders that are counted.
    if (i == 10) {
      ASSERT_TRUE(engine.Pause());
    }
    if (i == 12) {
      ASSERT_TRUE(engine.Resume());
    }
    if (i == 20) {
      ASSERT_TRUE(engine.Stop());
    }
    if (i == 22) {
      ASSERT_TRUE(engine.Play());
    }
  }
  render(4096);
  EXPECT_EQ(heapCalls, 0);
  // A count of zero means something only if clips really played during the renders.
  EXPECT_GT(engine.LastClip().started, 20u);  // the clips did start
#endif
}

}  // namespace
