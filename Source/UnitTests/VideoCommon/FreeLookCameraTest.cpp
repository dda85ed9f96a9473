/*
 * Drives the three free look controllers and the FreeLookCamera that holds one of them, and
 * compares view matrices, change flags and saved bytes. The controller tests are tables: each case
 * builds a new controller, runs its steps in order and checks the resulting view. The camera tests
 * write settings into a temporary config layer, have the camera read them with RefreshConfig, then
 * save and load through DoState. A load either restores the state in full or is refused and leaves
 * the camera as it was.
 */
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/FreeLookSettings.h"
#include "TestSupport/SavestateBuffer.h"
#include "VideoCommon/Presentation/FreeLookCamera.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using Matrix = std::array<float, 16>;
using Step = std::function<void(CameraController&)>;

constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
// Also the sine of 60 degrees.
const float kCos30 = std::sqrt(3.0f) / 2;
// Matrices are listed row by row, so a translation sits in elements 3, 7 and 11. Moving up by 2
// and forward by 1 and then 2 gives a 2 in element 7 and a 3 in element 11.
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A quarter turn about y, written out: x goes to -z, z goes to x.
Common::Quaternion QuarterTurnY()
{
  // The components are in the order x, y, z, w. A turn by an angle about y has the sine of half
  // the angle in y and the cosine in w; for 90 degrees both are the square root of one half.
  return {0, std::sqrt(0.5f), 0, std::sqrt(0.5f)};
}

void ExpectView(const CameraController& controller, const Matrix& expected)
{
  // The tolerance is needed because sines and cosines of float angles leave tiny remainders where
  // the expected matrix has 0 or 1.
  const Matrix view = controller.GetView().data;
  for (std::size_t i = 0; i < view.size(); ++i)
    EXPECT_NEAR(view[i], expected[i], 1e-5f) << "element " << i;
}

struct MoveCase
{
  const char* name;
  std::vector<Step> steps;
  Matrix view;
};

// Takes a factory instead of a controller so that each case starts from the initial state and no
// case depends on the one before it.
void RunCases(const std::function<std::unique_ptr<CameraController>()>& make,
              const std::vector<MoveCase>& cases)
{
  for (const MoveCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto controller = make();
    for (const Step& step : c.steps)
      step(*controller);
    ExpectView(*controller, c.view);
    EXPECT_FALSE(controller->IsDirty()) << "only a reset marks the camera changed";
  }
}

const Step kRight1 = [](CameraController& c) { c.MoveHorizontal(1); };
const Step kForward1 = [](CameraController& c) { c.MoveForward(1); };
const Step kYawQuaternion = [](CameraController& c) { c.Rotate(QuarterTurnY()); };
// The same quarter turn as kYawQuaternion, given as a vector whose length is the angle in radians,
// so both forms of Rotate can be held to the same matrix.
const Step kYawVector = [](CameraController& c) { c.Rotate(Common::Vec3{0, kHalfPi, 0}); };
} // namespace

// Until free look is configured the camera changes no projection.
TEST(FreeLookCameraTest, StartsInactiveWithTheIdentityView)
{
  // Reads the global camera, so it relies on no other test configuring that one; the config tests
  // below use cameras of their own.
  EXPECT_FALSE(g_freelook_camera.IsActive());
  EXPECT_EQ(g_freelook_camera.GetView().data, kIdentity);
  EXPECT_EQ(g_freelook_camera.GetFieldOfViewScale().x, 1.0f);
  EXPECT_FALSE(g_freelook_camera.GetController()->IsDirty());
}

// Each change goes before the transform already there, so the order of moves matters.
TEST(FreeLookCameraTest, SixAxisAppliesEachChangeBeforeTheTransform)
{
  // The quarter turn sends x to -z. Moving right by 1 and then turning therefore carries the
  // offset along, giving -1 in element 11, while turning first and then moving leaves it as 1 in
  // element 3.
  RunCases([] { return std::make_unique<SixAxisController>(); },
           {
               {"move, then turn: the turn acts last",
                {kRight1, kYawQuaternion},
                {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 1}},
               {"turn, then move: the move acts last",
                {kYawQuaternion, kRight1},
                {0, 0, 1, 1, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
               {"a rotation vector turns by its length about itself",
                {kYawVector, kRight1},
                {0, 0, 1, 1, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
               {"moves along the three axes add up",
                {[](CameraController& c) { c.MoveVertical(2); }, kForward1,
                 [](CameraController& c) { c.MoveForward(2); }},
                {1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}},
               {"a zero rotation vector is no turn",
                {[](CameraController& c) { c.Rotate(Common::Vec3{}); }},
                kIdentity},
           });
}

// Moves follow the camera's own axes; pitch and yaw come from the summed angles.
TEST(FreeLookCameraTest, FirstPersonMovesAlongItsTurnedAxes)
{
  // A move is added after the turn, in view space. After the quarter yaw, forward by 1 puts 1 in
  // element 11; undoing the turn shows that as a shift of -1 along the old x, because the turn
  // sends -x to z.
  RunCases([] { return std::make_unique<FirstPersonController>(); },
           {
               {"forward after a quarter yaw goes along the old -x",
                {kYawVector, kForward1},
                {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 1}},
               {"right after a quarter yaw goes along the old z",
                {kYawVector, kRight1},
                {0, 0, 1, 1, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
               {"a quaternion turns by its Euler angles; forward stays the view's forward",
                {[](CameraController& c) {
                   // Half of 60 degrees has sine 0.5 and cosine kCos30, so this is a 60 degree
                   // yaw. The matrix then has cos 60 = 0.5 on the diagonal and sin 60, again
                   // kCos30, off it.
                   c.Rotate(Common::Quaternion{0, 0.5f, 0, kCos30});
                 },
                 kForward1},
                {0.5f, 0, kCos30, 0, 0, 1, 0, 0, -kCos30, 0, 0.5f, 1, 0, 0, 0, 1}},
               {"two half yaws make one quarter yaw",
                {[](CameraController& c) {
                   // An eighth of a turn. Two of them sum to the angle of kYawVector, so the
                   // expected matrix is the one from the first case.
                   c.Rotate(Common::Vec3{0, kHalfPi / 2, 0});
                 },
                 [](CameraController& c) {
                   c.Rotate(Common::Vec3{0, kHalfPi / 2, 0});
                 },
                 kForward1},
                {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 1}},
               {"the z angle is kept but never rolls the view",
                {[](CameraController& c) {
                  c.Rotate(Common::Vec3{0, 0, 1});
                }},
                kIdentity},
               {"a zero rotation changes nothing",
                {kRight1, [](CameraController& c) { c.Rotate(Common::Vec3{}); }},
                {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
           });
}

// Only the distance moves, and it never goes below zero.
TEST(FreeLookCameraTest, OrbitalClampsItsDistanceAtZero)
{
  // The distance starts at 0 and this raises it to 5, seen as -5 in element 11. Moving forward by
  // 7 would leave -2 and is held at 0, so a later step back by 1 gives a distance of 1 and not -1.
  const Step back5 = [](CameraController& c) { c.MoveForward(-5); };
  RunCases([] { return std::make_unique<OrbitalController>(); },
           {
               {"backing off moves the scene away",
                {back5},
                {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5, 0, 0, 0, 1}},
               {"forward past the centre stops at it",
                {back5, [](CameraController& c) { c.MoveForward(7); }},
                kIdentity},
               {"after the clamp the next back-off starts from zero",
                {back5, [](CameraController& c) { c.MoveForward(7); },
                 [](CameraController& c) { c.MoveForward(-1); }},
                {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1}},
               {"sideways and vertical moves do nothing",
                {kRight1, [](CameraController& c) { c.MoveVertical(3); }},
                kIdentity},
               {"the turn acts before the distance",
                {back5, kYawVector},
                {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, -5, 0, 0, 0, 1}},
           });
}

TEST(FreeLookCameraTest, ResetReturnsEachControllerToItsStartAndMarksItChanged)
{
  const std::vector<std::function<std::unique_ptr<CameraController>()>> makers = {
      [] { return std::make_unique<SixAxisController>(); },
      [] { return std::make_unique<FirstPersonController>(); },
      [] { return std::make_unique<OrbitalController>(); },
  };
  for (const auto& make : makers)
  {
    const auto controller = make();
    // The saved bytes of an untouched controller are the reference, so a field that does not show
    // in the view matrix is compared too.
    const std::vector<u8> start = SaveToBuffer([&](PointerWrap& p) { controller->DoState(p); });
    EXPECT_TRUE(controller->SupportsInput());
    // Distance, position and angles are all disturbed before the reset; the orbital controller
    // ignores the sideways move but still takes the other two.
    controller->MoveForward(-4);
    kRight1(*controller);
    controller->Rotate(Common::Vec3{0.3f, 0.2f, 0.1f});
    controller->Reset();
    EXPECT_TRUE(controller->IsDirty());
    ExpectView(*controller, kIdentity);
    EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { controller->DoState(p); }), start)
        << "every field, the speed included, is back at its start value";
    // The flag set by the reset stays until it is cleared explicitly.
    controller->SetClean();
    EXPECT_FALSE(controller->IsDirty());
  }
}

namespace
{
class FreeLookConfigTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // SetCurrent writes its values into this layer. Removing it in TearDown discards them, so no
    // test sees another's control type.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    // The message list is global and the tests compare it whole, so leftovers from another test
    // would fail them.
    OSD::ClearMessages();
  }
  void TearDown() override
  {
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    OSD::ClearMessages();
  }

  // Both settings are written before RefreshConfig, which is the point where the camera takes them
  // over.
  static void Configure(FreeLookCamera& camera, int type, bool enabled = true)
  {
    Config::SetCurrent(Config::FL1_CONTROL_TYPE, type);
    Config::SetCurrent(Config::FREE_LOOK_ENABLED, enabled);
    camera.RefreshConfig();
  }

  static std::vector<u8> Save(FreeLookCamera& camera)
  {
    return SaveToBuffer([&](PointerWrap& p) { camera.DoState(p); });
  }
  // The bytes are taken by value, so the caller's copy stays unchanged for later comparisons or
  // another load.
  static bool Load(FreeLookCamera& camera, std::vector<u8> state)
  {
    return LoadFromBuffer(state, [&](PointerWrap& p) { camera.DoState(p); });
  }
};
} // namespace

TEST_F(FreeLookConfigTest, OnlyAChangedControlTypeReplacesTheController)
{
  struct Case
  {
    int from, to;
    bool replaced;
    const char* controller;
  };
  // The numeric setting is compared, not the controller class: going from 0 to 7 replaces the
  // controller although both give a six axis one, while 7 to 7 keeps it. Values that name no type,
  // such as 7 and -1, fall back to six axis.
  const Case cases[] = {
      {0, 7, true, "six axis"}, {7, 7, false, "six axis"}, {0, 1, true, "first person"},
      {1, 2, true, "orbital"},  {2, 2, false, "orbital"},  {2, -1, true, "six axis"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    FreeLookCamera camera;
    Configure(camera, c.from);
    // This pointer is only compared and must not be dereferenced later, since the controller it
    // points to may have been replaced.
    const CameraController* before = camera.GetController();
    // Free look is switched off in the same step, which shows that a new type takes effect while
    // the camera is inactive.
    Configure(camera, c.to, false);
    EXPECT_EQ(camera.GetController() != before, c.replaced);
    EXPECT_EQ(camera.GetControlType(), static_cast<FreeLookControlType>(c.to));
    EXPECT_FALSE(camera.IsActive());
    const std::string kind = dynamic_cast<OrbitalController*>(camera.GetController()) ? "orbital"
                             : dynamic_cast<FirstPersonController*>(camera.GetController())
                                 ? "first person"
                                 : "six axis";
    EXPECT_EQ(kind, c.controller);
  }
}

// Toggling free look keeps the camera where it was, and its state still loads.
TEST_F(FreeLookConfigTest, TheStateRoundTripsWhateverTheEnabledFlag)
{
  for (int type = 0; type < 3; ++type)
  {
    SCOPED_TRACE(type);
    FreeLookCamera camera;
    Configure(camera, type, true);
    camera.GetController()->MoveForward(-3);
    camera.GetController()->Rotate(Common::Vec3{0.25f, 0.5f, 0.75f});
    const std::vector<u8> state = Save(camera);

    // Same type, so the controller survives being disabled; the reset then removes the moves so
    // that the load has something to bring back.
    Configure(camera, type, false);
    camera.GetController()->Reset();
    EXPECT_TRUE(Load(camera, state));
    EXPECT_EQ(Save(camera), state);

    // A camera that was not enabled at any time accepts the same bytes, so the enabled flag cannot
    // be part of what has to match.
    FreeLookCamera other;
    Configure(other, type, false);
    EXPECT_TRUE(Load(other, state));
    EXPECT_EQ(Save(other), state);
    EXPECT_TRUE(OSD::GetMessageTexts().empty());
  }
}

TEST_F(FreeLookConfigTest, AStateOfAnotherControlTypeIsRefused)
{
  struct Case
  {
    std::optional<int> saved, loaded;
    const char* message;
  };
  // An empty optional leaves that camera unconfigured; its type has no name and prints as an empty
  // string, as 7 does. In the messages the settings value is the loading camera's type and the
  // loaded value the one in the state. The pair 7 and 0 is refused although both use a six axis
  // controller.
  const Case cases[] = {
      {2, 1,
       "State needs same free look camera type. Settings value 'First Person', loaded value "
       "'Orbital'.  Aborting load state"},
      {0, 2,
       "State needs same free look camera type. Settings value 'Orbital', loaded value "
       "'Six Axis'.  Aborting load state"},
      {std::nullopt, 0,
       "State needs same free look camera type. Settings value 'Six Axis', loaded value ''.  "
       "Aborting load state"},
      {1, std::nullopt,
       "State needs same free look camera type. Settings value '', loaded value 'First "
       "Person'.  Aborting load state"},
      {7, 0,
       "State needs same free look camera type. Settings value 'Six Axis', loaded value ''.  "
       "Aborting load state"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.message);
    OSD::ClearMessages();
    FreeLookCamera saver;
    if (c.saved)
      Configure(saver, *c.saved);
    const std::vector<u8> state = Save(saver);

    FreeLookCamera camera;
    if (c.loaded)
      Configure(camera, *c.loaded);
    // Moves the camera away from its start, so a refused load that had reset or partly overwritten
    // it would show in the comparison below.
    camera.GetController()->MoveForward(-2);
    const std::vector<u8> own = Save(camera);
    EXPECT_FALSE(Load(camera, state));
    EXPECT_EQ(OSD::GetMessageTexts(), std::vector<std::string>{c.message});
    EXPECT_EQ(Save(camera), own) << "the camera kept its own type and state";
  }
}

TEST_F(FreeLookConfigTest, AShortSectionIsRefusedAndChangesNothing)
{
  for (int type = 0; type < 3; ++type)
  {
    FreeLookCamera camera;
    Configure(camera, type);
    camera.GetController()->MoveForward(-1);
    const std::vector<u8> state = Save(camera);
    // After the reset the camera differs from the saved state by the move of -1, so a prefix that
    // was applied in part would change the bytes.
    camera.GetController()->Reset();
    const std::vector<u8> own = Save(camera);
    // Tries each proper prefix, from no bytes up to one byte short. The full length is left out
    // because it would load.
    for (std::size_t size = 0; size < state.size(); ++size)
    {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << size << " bytes");
      EXPECT_FALSE(Load(camera, std::vector<u8>(state.begin(), state.begin() + size)));
      EXPECT_EQ(Save(camera), own);
    }
    // A section that ends early is not a type mismatch, so no on-screen message may appear.
    EXPECT_TRUE(OSD::GetMessageTexts().empty());
  }
}
