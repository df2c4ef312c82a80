/*
 * Maps each title source to its fixed name for log lines; the views point at literals, so they
 * stay valid.
 */
#include "core/api/title_status.hpp"

namespace korvale::api {

std::string_view log_name(TitleSource source) {
  switch (source) {
    case TitleSource::Manual:
      return "Manual";
    case TitleSource::NowPlayingFile:
      return "NowPlayingFile";
    case TitleSource::Programme:
      return "Programme";
    case TitleSource::None:
      break;
  }
  return "None";
}

}  // namespace korvale::api
