#include "http/mount_table.h"

namespace http {

void MountTable::add(std::string pattern, Handler handler, BodyDelivery body) {
  auto it = index_.find(std::string_view(pattern));
  if (it != index_.end()) {
    entries_[it->second].second = std::move(handler);
    delivery_[it->second] = body;
    return;
  }
  // The index takes its copy of pattern before the next line moves it away, so this order must
  // stay.
  index_.emplace(pattern, entries_.size());
  entries_.emplace_back(std::move(pattern), std::move(handler));
  delivery_.push_back(body);
}

MountMatch MountTable::find(std::string_view path) const {
  MountMatch match;
  if (auto it = index_.find(path); it != index_.end()) {
    match.handler = &entries_[it->second].second;
    match.pattern = entries_[it->second].first;
    match.body = delivery_[it->second];
    return match;
  }
  std::string candidate;
  candidate.reserve(path.size() + 1);
  size_t slash = path.rfind('/');
  while (slash != std::string_view::npos) {
    candidate.assign(path.substr(0, slash + 1));
    candidate.push_back('*');
    if (auto it = index_.find(std::string_view(candidate)); it != index_.end()) {
      match.handler = &entries_[it->second].second;
      match.pattern = entries_[it->second].first;
      match.body = delivery_[it->second];
      match.argument.assign(path.substr(slash + 1));
      return match;
    }
    if (slash == 0) break;
    slash = path.rfind('/', slash - 1);
  }
  return match;
}

}  // namespace http
