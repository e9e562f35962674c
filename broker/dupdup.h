// Moving descriptors to fixed numbers.
#ifndef BROKER_DUPDUP_H
#define BROKER_DUPDUP_H

// Moves from onto to (to is closed first, from afterwards); nothing when
// they are equal. 0, or -1 when from is not open or the move fails.
int dupit(int from, int to);
// Applies map (n entries): descriptor d ends up as map[d], -1 leaves it
// alone; each target occurs at most once and every descriptor and target
// is below n. Chains are moved from their far end so no target is closed
// before its own descriptor has moved away; a cycle goes through a spare
// descriptor (the lowest free one from n on). Entries are set to -1 as
// they are done. 0, or -1 at the first failed move.
int dupdup(int *map, int n);

#endif  // BROKER_DUPDUP_H
