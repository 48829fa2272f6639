#pragma once
// Thin wrappers that keep the server's socket code free of platform calls.

// Nothing to prepare here; always true.
bool InitializeSockets();

// Shuts the receiving side down, then closes. Returns close()'s result
// (0, or -1 with errno set, for example on a descriptor already closed).
int CloseSocket(int socket);

// The calling thread's errno: call it right after the failing socket call.
int GetSocketErrorCode();

// Does nothing on this platform.
void SetIPPortConfig(int socket, bool flag);

// Sleeps through OrvessaSleep; negative values sleep not at all.
void DoSleep(int milliseconds);

// Makes the process ignore SIGPIPE, so a send to a peer that has gone fails
// with EPIPE instead of ending the process. Safe to call more than once.
void IgnoreBrokenPipeSignal();

// Raises the process's soft limit of open descriptors towards `wanted`, as
// far as the hard limit lets it (a service manager's usual soft limit of
// 1,024 is far below what it allows), and returns the soft limit now in
// force; it is never lowered. Every socket wait in the program uses poll(),
// so descriptors above 1,023 are safe.
unsigned long RaiseDescriptorLimit(unsigned long wanted);
