/* Emscripten's C library declares sched_getaffinity and the counter behind
   CPU_COUNT but has neither. A page's module runs on one thread, so the set
   of cores it may use is the one it runs on: the pipeline then takes its
   no-thread path throughout. */

#define _GNU_SOURCE
#include <sched.h>
#include <string.h>

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  (void)pid;
  if (size < sizeof *set) return -1;
  memset(set, 0, size);
  CPU_SET(0, set);
  return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t* set) {
  const unsigned char* bytes = (const unsigned char*)set;
  int count = 0;
  for (size_t i = 0; i < size; ++i) count += __builtin_popcount(bytes[i]);
  return count;
}
