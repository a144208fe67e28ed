/*
 * Asks the player for a star rating and passes on the good ones. OpenReviewPage shows the panel
 * unless the rated mark or the run's done flag is set, SelectStar stores the rating, and
 * onSubmitStarRating acts on it. Submitting and Exit both set the done flag, which every panel of
 * the World reads, so the prompt does not open again in that run.
 */
#include "game/store/game_review.h"

#include "game/account/api_manager.h"
#include "game/app/app_manager.h"
#include "game/store/store_pref_keys.h"
#include "platform/commerce.h"
#include "platform/prefs.h"

namespace vekt {

namespace {
struct GameReviewStatics {
  bool ReviewDone = false;
};
}  // namespace

bool GameReview::ReviewDone() const {
  return world().Statics<GameReviewStatics>().ReviewDone;
}
void GameReview::SetReviewDone(bool done) {
  world().Statics<GameReviewStatics>().ReviewDone = done;
}

bool GameReview::isShown() const {
  return gameObject().activeSelf();
}

void GameReview::OpenReviewPage() {
  static_assert(std::string_view(AppReviewKey) == store_pref_keys::kPlayerRating);
  if (world().prefs().GetInt(AppReviewKey, 0) != 0) return;
  if (!ReviewDone()) gameObject().SetActive(true);
}

void GameReview::MouseOnAbove(int id) {
  // The sign is tested before the cast, because a negative id would turn into a huge size_t.
  if (id < 0 || static_cast<size_t>(id) >= RatingImage.size()) return;
  for (auto& star : RatinImageButton) {
    if (!star) continue;
    star->sprite = RatingImage[static_cast<size_t>(id)];
    star->color = Yellow;
  }
}

void GameReview::ResetReviewPage() {
  // Once a star has been chosen the highlight stays, even when the pointer leaves.
  if (selected) return;
  for (size_t i = 0; i < RatinImageButton.size(); ++i) {
    Image* star = RatinImageButton[i].get();
    if (!star) continue;
    if (i < RatingImage.size()) star->sprite = RatingImage[i];
    star->color = White;
  }
}

void GameReview::SelectStar(int star) {
  selected = true;
  // Star indices start at 0, so index 2 gives a rating of 3, the lowest that counts as good.
  // Submitting without a choice leaves 0 and takes the low path.
  Rating = star + 1;
}

void GameReview::onSubmitStarRating() {
  if (Rating < 3) {
    gameObject().SetActive(false);
  } else {
    if (AppManager::BackendMode()) {
      if (ApiManager* api = AppManager::ApiManagerIns()) api->SeendUserAppRating(std::to_string(Rating));
    } else {
      world().prefs().SetInt(AppReviewKey, 1);
      world().prefs().Save();
    }
    if (transform().childCount() > 0) transform().GetChild(0)->gameObject().SetActive(false);
    StartInAppReview();
  }
  SetReviewDone(true);
}

void GameReview::StartInAppReview() {
  // The callbacks capture the World and not this component, so they do not depend on the panel
  // still existing.
  World* w = &world();
  CommerceServices::Of(world()).review->RequestReviewFlow([w](const ReviewFlowInfo& info) {
    // An error ends the review silently.
    if (!info.error.empty()) return;
    CommerceServices::Of(*w).review->LaunchReviewFlow(info, [] {});
  });
}

void GameReview::Exit() {
  SetReviewDone(true);
  gameObject().SetActive(false);
}

}  // namespace vekt
