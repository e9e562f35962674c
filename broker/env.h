// The broker's environment block.
//
// env_init replaces the process environment vector (environ) by a copy
// owned by this module; the strings themselves are shared, not copied, and
// env_put keeps the caller's pointer, which must stay valid for the life of
// the process. Every program the broker starts (the password check through
// system, the driver through execlp) inherits the block as it stands.
// Each name occurs at most once: adding a name=value string first removes
// every string of that name. Removal does not keep the order of the others.
#ifndef BROKER_ENV_H
#define BROKER_ENV_H

// Takes over the process environment; 0, or -1 (vector unchanged) when
// memory runs out.
int env_init();
// Adds s ("name=value"), first removing every string of the same name; a
// string without '=' is appended and removes nothing. 0 or -1.
int env_put(const char *s);
// Adds name=value built in a new block, freed when the string is removed or
// replaced; 0 or -1.
int env_put2(const char *name, const char *value);
// The value part of the string for name, or null.
const char *env_get(const char *name);
// Removes every string for name; 0 or -1.
int env_unset(const char *name);

#endif  // BROKER_ENV_H
