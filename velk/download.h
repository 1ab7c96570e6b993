// Downloads of pages: where each one goes and who hears of it. A web
// page's download (one the web view carries out) or a download of a URL of
// the framework's own schemes (carried out here, by running the scheme's
// handler into a file) asks the window for a destination: the suggested
// name reduced to a safe base name in the downloads folder, made unique
// with " (n)" and created there at once, so that two downloads never pick
// one file; the page's will-download listeners may change or refuse it.
// The end is reported to the page's download-done listeners.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace velk {

class Window;
class MainLoop;

// `path`, or the first of "name (2).ext", "name (3).ext", … that does not
// exist (a final link counts as existing).
std::string uniquePath(const std::string& path);
// The suggested name as a safe base name: backslashes taken as slashes,
// only the last element kept, "download" for an empty one.
std::string downloadName(const std::string& suggested);

// The destination of a download of `url`, empty to refuse. Main thread.
std::string downloadStarted(Window& w, const std::string& url, const std::string& suggested_name);
// Reports the end of a download to the page's listeners. Main thread.
void downloadFinished(Window& w, const std::string& url, const std::string& path, base::Error err);
// Downloads `url` of a served scheme on a thread of its own.
void schemeDownload(const std::shared_ptr<Window>& w, const std::string& url);
// Downloads `url` on the calling thread; the destination choice and the
// report go through `loop`.
void downloadScheme(const std::shared_ptr<Window>& w, const std::string& url, MainLoop& loop);

}  // namespace velk
