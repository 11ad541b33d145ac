// Valgrind 3.19 (Debian 12's) does not know pidfd_open and answers it with ENOSYS, so an
// app run under it takes the path for kernels without pidfds: every process's stat read
// at every tick. Preloaded into the app under valgrind (bench/tick_instructions.sh), this
// answers pidfd_open with an eventfd instead, which valgrind does know, so the counted
// ticks are the ones a real kernel runs: the CPU clock per process and stat only when due.
//
// The stand-in never becomes readable, so a process that ends is not reported through the
// end set; the table still drops it when its CPU clock can no longer be read. Only for
// counting idle ticks, where nothing ends.
#include <dlfcn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>

#include <cstdarg>

extern "C" long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long a[6];
  for (long& v : a) v = va_arg(list, long);
  va_end(list);
#ifdef SYS_pidfd_open
  if (number == SYS_pidfd_open) return ::eventfd(0, EFD_CLOEXEC);
#endif
  using Real = long (*)(long, ...);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "syscall"));
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
