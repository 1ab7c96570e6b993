// Content transitions: a change of an element's text, picture or bitmap is
// blended at paint time; numbers roll only the characters that changed.
#include "velk/ui/motion.h"

namespace velk::ui::detail::ops {

void ContentTransition(Node& n, const ui::ContentTransition& ct) { n.content = ct, n.contentSet = true; }

}  // namespace velk::ui::detail::ops
