// Sharing received frames from kestrel-decode: the station data checked before
// anything is sent, the servers' spools, and the wait at the end.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "request.h"
#include "sidssender.h"

namespace kestrel {

// The sharing the request asks for, or none with the reason why it cannot be
// (missing or bad station data, a server address that is no http/https, a spool
// that cannot be opened). out receives the dry run's requests.
std::unique_ptr<link::SidsSharing> MakeSharing(const Request& request, std::ostream& out, std::string& why);

class StopSignals;

// Runs the event loop until every server has taken its spool, request.sidsWait
// seconds pass, or a stop signal beyond the `stopsBefore` already seen comes, and
// says how it went. Returns false when frames wait in a spool.
bool FinishSharing(link::SidsSharing& sharing, const Request& request, std::ostream& err,
                   const StopSignals* stop = nullptr, int stopsBefore = 0);

}  // namespace kestrel
