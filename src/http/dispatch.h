#pragma once
// Dispatch of a parsed request to the handler mounted for its path.
namespace http {

class UHttpd;
struct RequestContext;

// Finds the handler for "SCRIPT_NAME" in the server's mount table and calls
// it. No match: 404 with an empty body. A handler that throws: the server's
// "ErrorHandler" sees the error, the answer becomes 500 with
// "Connection" = "close" and keeps the body written so far. After a handler
// the "PostProcessRequest" callback runs and a session still held is
// released. Never throws.
void PROCESSREQUEST(RequestContext& context, UHttpd& server);

}  // namespace http
