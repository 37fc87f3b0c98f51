// utils.cpp -- memory wrappers and the recursive mutex.
//
// Every allocation that a handle owns goes through tavo_memalloc and
// tavo_memdealloc.  The mutex guards a handle's block cache (cache.cpp):
// the filling of its slots and, when blocks share slots, every lookup.  The
// reads themselves are positioned reads (pread) of the handle's open file,
// so no shared file position is involved.

#include <pthread.h>
#include <stdlib.h>

#include "tavo_internal.h"

namespace {

// The platform lock and the attributes it was initialised with; the
// attribute object lives exactly as long as the lock.
struct tavo_critsect {
  pthread_mutex_t crit;
  pthread_mutexattr_t attr;
};
typedef tavo_critsect TAVO_CRITSECT;

struct tavo_mutex_t {
  TAVO_CRITSECT cs;
  // Enters not yet matched by a leave: the recursion depth of the holder.
  // Changed only while the lock is held.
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
  pthread_mutexattr_init(&m->cs.attr);
  pthread_mutexattr_settype(&m->cs.attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->cs.crit, &m->cs.attr);
  return m;
}

void tavo_mutex_enter(void *mp) {
  if (mp == nullptr) return;
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(mp);
  pthread_mutex_lock(&m->cs.crit);
  m->count++;
}

void tavo_mutex_leave(void *mp) {
  if (mp == nullptr) return;
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(mp);
  m->count--;
  pthread_mutex_unlock(&m->cs.crit);
}

void tavo_mutex_delete(void *mp) {
  if (mp == nullptr) return;
  TAVO_MUTEX_T *m = static_cast<TAVO_MUTEX_T *>(mp);
  // Release the holds the deleting thread still has, so that destroying a
  // locked mutex (undefined behaviour) cannot happen on that path.
  while (m->count > 0) tavo_mutex_leave(m);
  pthread_mutex_destroy(&m->cs.crit);
  pthread_mutexattr_destroy(&m->cs.attr);
  tavo_memdealloc(m);
}

int tavo_mutex_count(void *mp) {
  if (mp == nullptr) return 0;
  return static_cast<TAVO_MUTEX_T *>(mp)->count;
}
