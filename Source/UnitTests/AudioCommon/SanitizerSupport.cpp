// What the thread sanitizer build of these tests needs from the system's OpenAL library.

#if defined(__SANITIZE_THREAD__)
// OpenAL Soft is not instrumented: its mixer thread and the calling thread hand buffers to each
// other under its own locks and sleeps, which the thread sanitizer cannot see. A race whose
// stacks pass through the library is not reported; races in this program's own code stay
// reported.
extern "C" const char* __tsan_default_suppressions()
{
  return "race:libopenal.so.1\n";
}
#endif
