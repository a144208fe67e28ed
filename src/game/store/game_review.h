// The rating prompt, opened by the match-end panel. Good ratings (3 stars or more) go to the backend
// in backend mode, or leave a local "rated" mark otherwise, and start the app store's in-app review.
#pragma once

#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

class GameReview : public Component {
 public:
  // Per run: the panel was answered or closed (kept in the World's statics, shared by every panel).
  bool ReviewDone() const;
  void SetReviewDone(bool done);
  static constexpr const char* AppReviewKey = "PlayerRating";

  bool selected = false;
  int Rating = 0;
  std::vector<std::string> RatingImage;  // one sprite per star position
  std::vector<Ref<Image>> RatinImageButton;
  Color Yellow{1.0f, 0.92f, 0.016f, 1.0f};
  Color White = Color::White();

  void OpenReviewPage();
  void MouseOnAbove(int id);
  void ResetReviewPage();
  void SelectStar(int star);
  void onSubmitStarRating();
  void Exit();
  bool isShown() const;

 private:
  void StartInAppReview();
};

}  // namespace vekt
