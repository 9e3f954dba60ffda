/*
 * Converts between the server's UTF-8 text and the UTF-16 that wide Windows calls take, and turns
 * Windows error numbers into std::error_code values. Each conversion calls the Windows converter
 * twice. The first call passes no buffer and returns the needed length in UTF-16 units or bytes.
 * The second call fills a string of exactly that size. toWide rejects bad input, while the lenient
 * and reverse conversions return an empty string when the converter fails. lastError passes
 * GetLastError through the same table that errorCode uses.
 */
#include "platform/windows/wide.h"

#include <windows.h>

namespace platform::win {

std::optional<std::wstring> toWide(std::string_view utf8) {
  // A NUL is rejected before conversion, because the converter would carry it into the wide text
  // and a wide C string built from it would end early.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  // Empty input returns here, because the converter treats a zero length as a failure; without
  // this check an empty name would come back as nothing.
  if (utf8.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // With MB_ERR_INVALID_CHARS, any ill-formed sequence makes the length call fail, so n is 0 and
  // the result is nothing.
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::wstring toWideLenient(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A failed length call gives an empty string rather than an error.
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  // The first call passes no output buffer and only measures the UTF-8 length in bytes.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// For example, ERROR_SHARING_VIOLATION (a file another process holds open) becomes
// device_or_resource_busy. An unlisted number such as ERROR_NOT_READY keeps its value in
// system_category.
std::error_code errorCode(unsigned long win_error) {
  switch (win_error) {
    // A default-constructed code converts to false, so callers can test the result directly.
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return std::make_error_code(std::errc::permission_denied);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_DIR_NOT_EMPTY: return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
    case ERROR_NOT_SAME_DEVICE: return std::make_error_code(std::errc::cross_device_link);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return std::make_error_code(std::errc::invalid_argument);
    case ERROR_FILENAME_EXCED_RANGE: return std::make_error_code(std::errc::filename_too_long);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return std::make_error_code(std::errc::not_enough_memory);
    case ERROR_TOO_MANY_OPEN_FILES: return std::make_error_code(std::errc::too_many_files_open);
    default: return std::error_code(static_cast<int>(win_error), std::system_category());
  }
}

std::error_code lastError() { return errorCode(::GetLastError()); }

}  // namespace platform::win
