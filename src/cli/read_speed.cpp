/*
 * Holds a read speed on the drive for the lifetime of one object. The constructor asks for it and
 * keeps the drive's answer, which the report line, the JSON member and the warning are all worded
 * from; the destructor asks for the maximum again.
 */
#include "cli/read_speed.h"

#include <cstdio>

#include "report/json.h"

namespace cli {

namespace {

std::string x_text(double x) {
  char t[32];
  std::snprintf(t, sizeof t, x == static_cast<int>(x) ? "%.0fx" : "%.1fx", x);
  return t;
}

std::string asked_text(double x) { return x > 0 ? x_text(x) : std::string("max"); }

}  // namespace

ReadSpeed::ReadSpeed(platform::DriveProvider* drive, std::optional<double> x) : drive_(drive), asked_(x) {
  if (drive_ == nullptr || !asked_) {
    // Without a drive the request is dropped, so the texts stay empty and the destructor never
    // touches the null pointer.
    asked_.reset();
    return;
  }
  answer_ = drive_->set_read_speed(*asked_);
}

// The maximum again, whatever the command did; a drive left slow would
// surprise the next program that reads it.
ReadSpeed::~ReadSpeed() {
  // A speed that was not set leaves nothing to undo.
  if (asked_ && answer_.set) drive_->set_read_speed(0);
}

std::string ReadSpeed::text() const {
  if (!asked_) return std::string();
  char head[32];
  std::snprintf(head, sizeof head, "%-14s ", "Read speed");
  std::string t = head + asked_text(*asked_) + " asked";
  if (!answer_.set) return t + ", not set: " + answer_.note + "\n";
  if (answer_.reported_x > 0) {
    char r[64];
    // One x is 150 KB/s, so 4.0x shows as 600 KB/s.
    std::snprintf(r, sizeof r, ", the drive reports %.1fx (%.0f KB/s)", answer_.reported_x, answer_.reported_x * 150);
    t += r;
  } else {
    t += ", the drive reports no speed";
  }
  if (!answer_.note.empty()) t += " (" + answer_.note + ")";
  return t + "\n";
}

std::string ReadSpeed::json_member() const {
  if (!asked_) return std::string();
  report::JsonWriter j;
  j.begin_object();
  j.key("asked");
  if (*asked_ > 0)
    j.value(*asked_);
  else
    j.value(std::string("max"));
  j.key("set").value(answer_.set);
  j.key("reported_x");
  if (answer_.set && answer_.reported_x > 0)
    j.value(answer_.reported_x);
  else
    j.null();
  j.key("note");
  if (answer_.note.empty())
    j.null();
  else
    j.value(answer_.note);
  j.end_object();
  // A bare member without braces or comma, for the caller to place inside an object.
  return "\"read_speed\":" + j.text();
}

std::string ReadSpeed::warning() const {
  if (!asked_ || answer_.set) return std::string();
  return "--speed " + asked_text(*asked_) + ": " + answer_.note + "; the drive reads at its own speed";
}

}  // namespace cli
