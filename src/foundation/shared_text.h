#pragma once
// A text that many objects hold alike (a port's kind, a data structure, a
// type's name, a node type's description): objects holding the same text
// share one copy of it, which goes with the last of them. Reads as a
// const std::string&; assigning another text shares that one instead.

#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

class SharedText {
 public:
  SharedText();
  SharedText(std::string_view text);
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}

  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }
  bool empty() const { return text_->empty(); }
  size_t size() const { return text_->size(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || *a.text_ == *b.text_;
  }
  friend bool operator==(const SharedText& a, const std::string& b) { return *a.text_ == b; }
  friend bool operator==(const SharedText& a, std::string_view b) { return *a.text_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return *a.text_ == b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + *b.text_; }
  friend std::string operator+(const char* a, const SharedText& b) { return a + *b.text_; }
  friend std::string operator+(const SharedText& a, const std::string& b) { return *a.text_ + b; }
  friend std::string operator+(const SharedText& a, const char* b) { return *a.text_ + b; }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace quorvel
