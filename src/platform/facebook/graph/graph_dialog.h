// The SDK's dialogs as ordinary scene UI objects: a full-screen canvas above everything, a dimmed
// backdrop, a panel with a title, a text and two buttons. A renderer draws them like any window;
// a click on a button (or an injected one) answers. Headless runs answer through the SDK instead
// and close the dialog themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/object.h"

namespace quen::engine::facebook {

class DialogView {
 public:
  struct Texts {
    std::string title, body, accept, cancel;
  };
  // `clicked(true)` for the accepting button, `clicked(false)` for cancel; called once.
  static std::shared_ptr<DialogView> Open(const Texts& texts, std::function<void(bool accepted)> clicked);
  ~DialogView();

  // Removes the objects; a later click does nothing.
  void Close();
  bool open() const;
  // The dialog's root object while it is open, else null.
  GameObject* root() const;

  static constexpr const char* kRootName = "[FacebookDialog]";

 private:
  void Clicked(bool accepted);
  std::weak_ptr<GameObject> root_;  // the world owns it
  std::function<void(bool)> clicked_;
};

}  // namespace quen::engine::facebook
