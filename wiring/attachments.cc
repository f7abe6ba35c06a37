// Attachment values.
#include "wiring/attachments.h"

#include "pc/end/language.h"
#include "pc/end/printable.h"

bool ParseAttachment(std::string_view value, Attachment& out, std::string& error) {
  // Clears what a reused `out` held; "none" then needs nothing more, kNone being the default kind.
  out = Attachment();
  if (value == "none") return true;
  if (value == "empty") {
    out.kind = Attachment::Kind::kEmpty;
    return true;
  }
  if (value.substr(0, 4) == "sim:") {
    // The descriptor's own reason is left in `error`, and the kind stays kNone.
    if (!ParseSimDescriptor(value.substr(4), out.sim, error)) return false;
    out.kind = Attachment::Kind::kSim;
    out.text = std::string(value.substr(4));
    return true;
  }
  // Any absolute path passes here; ListPlace finds out whether it is a parallel port's node.
  if (!value.empty() && value[0] == '/') {
    out.kind = Attachment::Kind::kPpdev;
    out.text = std::string(value);
    return true;
  }
  error = Fill(TrEn("'%s' is not none, empty, a /dev/parportN node or sim:TYPE:FILE"),
               {Printable(value)});
  return false;
}

std::string DefaultAttachment(int index) { return index == 0 ? "/dev/parport0" : "/dev/parport1"; }
