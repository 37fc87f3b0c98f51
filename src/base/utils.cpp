// utils.cpp -- memory wrappers, the handle's mutex, integer-only formatting.
//
// Every allocation that a handle owns goes through tavo_memalloc and
// tavo_memdealloc.  The mutex guards a handle's block cache (cache.cpp):
// the filling of its slots and, when blocks share slots, every lookup.  The
// reads themselves are positioned reads (pread) of the handle's open file,
// so no shared file position is involved.

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "tavo_test_internal.h"

namespace {

// The lock and whether it is held.  No path takes it twice: a cache fill or
// a point's gather takes it once and leaves it before returning, so a plain
// (not recursive) lock does.
struct tavo_mutex_t {
  pthread_mutex_t lock;
  // 1 while a thread holds the lock; changed only by its holder.
  int32_t count;
};
typedef tavo_mutex_t TAVO_MUTEX_T;

}  // namespace

void *tavo_memalloc(size_t n) { return malloc(n); }

void tavo_memdealloc(void *p) {
  if (p != nullptr) free(p);
}

void *tavo_mutex_create(void) {
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(tavo_memalloc(sizeof(TAVO_MUTEX_T)));
  if (m == nullptr) return nullptr;
  m->count = 0;
  if (pthread_mutex_init(&m->lock, nullptr) != 0) {
    tavo_memdealloc(m);
    return nullptr;
  }
  return m;
}

void tavo_mutex_enter(void *mp) {
  if (mp == nullptr) return;
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(mp);
  pthread_mutex_lock(&m->lock);
  m->count++;
}

void tavo_mutex_leave(void *mp) {
  if (mp == nullptr) return;
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(mp);
  m->count--;
  pthread_mutex_unlock(&m->lock);
}

void tavo_mutex_delete(void *mp) {
  if (mp == nullptr) return;
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(mp);
  // Release a hold the deleting thread still has, so that destroying a
  // locked mutex (undefined behaviour) cannot happen on that path.
  if (m->count > 0) tavo_mutex_leave(m);
  pthread_mutex_destroy(&m->lock);
  tavo_memdealloc(m);
}

int tavo_mutex_count(void *mp) {
  if (mp == nullptr) return 0;
  return static_cast<TAVO_MUTEX_T *>(mp)->count;
}

#ifdef __EMSCRIPTEN__
// Emscripten's C library has it; its headers do not declare it.
extern "C" int vsniprintf(char *s, size_t n, const char *format, va_list ap);
#endif

int tavo_vsnprintf(char *buf, size_t size, const char *format, va_list ap) {
#ifdef __EMSCRIPTEN__
  return vsniprintf(buf, size, format, ap);
#else
  return vsnprintf(buf, size, format, ap);
#endif
}

int tavo_snprintf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tavo_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}
