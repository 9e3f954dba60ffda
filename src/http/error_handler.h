#pragma once
// The default policy for errors that escape a handler on a worker thread.
#include <exception>
#include <string>

namespace http {

class UHttpd;

// The multi-line error report handed to the error log: a banner line, the
// subsystem and sub-code, description, operation, OS error and arguments of
// a process::Error (the message of any other exception), and the executable.
std::string errorDescription(std::exception_ptr error);

// The default "ErrorHandler": hands the error report to the server's
// LogError. The dispatcher then answers the request with 500 and closes the
// connection; the error never leaves the worker thread. Never throws.
void UERRORHANDLER(std::exception_ptr error, UHttpd& server);

}  // namespace http
