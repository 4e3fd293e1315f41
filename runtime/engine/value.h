// A dynamic value as the service client passes them around: a number or a text.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>

namespace hp {

class Value {
 public:
  Value() : v_(0.0) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(long i) : v_(static_cast<double>(i)) {}
  Value(long long i) : v_(static_cast<double>(i)) {}
  Value(bool b) : v_(b ? 1.0 : 0.0) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}

  bool is_number() const { return std::holds_alternative<double>(v_); }
  bool is_text() const { return std::holds_alternative<std::string>(v_); }

  // A text reads as 0 where a number is wanted.
  double number() const { return is_number() ? std::get<double>(v_) : 0.0; }
  const std::string& text_ref() const { return std::get<std::string>(v_); }

  // Whole numbers print without a decimal point.
  std::string text() const {
    if (is_text()) return std::get<std::string>(v_);
    return number_text(std::get<double>(v_));
  }

  // A whole number is plain decimal text however large (1e15 is
  // "1000000000000000"): the service reads scores and values as digits.
  static std::string number_text(double d) {
    if (d == 0) return "0";  // also -0
    if (std::isfinite(d) && d == std::floor(d)) {
      char buf[320];
      std::snprintf(buf, sizeof buf, "%.0f", d);
      return buf;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
  }

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<double, std::string> v_;
};

}  // namespace hp
