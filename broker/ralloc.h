// Counting allocator of the broker.
//
// ralloc is malloc that counts its live blocks and, when memory runs out,
// asks the installed reclaim callbacks (a ring, most recent first) to free
// something before it retries. The broker installs neither callbacks nor a
// never-fail handler, so for it ralloc is a counted malloc that returns null.
#ifndef BROKER_RALLOC_H
#define BROKER_RALLOC_H

#include <cstddef>

// A block of size bytes, or null when memory runs out (after the callbacks
// and the never-fail handler, which ends the process, have had their turn).
// The caller owns the block and gives it back with rfree.
void *ralloc(std::size_t size);
// Gives back a block from ralloc; null is ignored.
void rfree(void *p);
// Number of blocks obtained through ralloc and not yet given back.
long rcount();
// Installs a reclaim callback (returns non-zero when it freed memory) at the
// head of the ring; 0, or -1 when its list node cannot be allocated.
int rallocinstall(int (*fn)());
// Sets the handler called with the requested size before ralloc gives up and
// ends the process with exit status 1; null restores "return null".
void rallocneverfail(void (*fn)(std::size_t));

#endif  // BROKER_RALLOC_H
