#include "protocol/CVRXMLWorker.h"

// Defaulted destructor, defined out of line, for the virtual base.
CVRXMLWorker::~CVRXMLWorker() = default;
