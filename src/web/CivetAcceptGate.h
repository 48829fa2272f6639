#pragma once
// CivetWeb 1.15 has no callback between accepting a connection and queuing
// it for a worker, and a worker waits up to the head deadline for a
// request from whatever it takes up: one host's idle sockets, queued ahead
// of everyone else's, held every worker in turn. The site therefore
// filters accepted connections itself: the program defines accept(),
// which the library calls through the dynamic linker, and on the
// library's listening thread (marked from its init_thread callback) each
// accepted socket is put to the site's per-address limit before the
// library sees it. On every other thread accept() behaves as the C
// library's.

class CPeerConnectionLimit;

namespace civet {

// From now on, connections accepted on the calling thread pass through
// `limit` (not owned; it must outlive the thread's accepts); null for none.
void GateAcceptsOnThisThread(CPeerConnectionLimit* limit);

}  // namespace civet
