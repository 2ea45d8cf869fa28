#include "app/createwindow.h"

#include "app/window_kit.h"
#include "commands/commands.h"

namespace {

using quorlix::app::Chooser;
using quorlix::app::Field;
using quorlix::app::FormRow;

// Layout: rows top to bottom, each with its chooser's title and button, then the buttons.
constexpr char kHeading[] = N_("ENCRYPTION");
constexpr std::array<FormRow, 4> kRows = {{
    // TRANSLATORS: a row's label, which also names its entry in messages; it ends in a
    // blank, as the design has it.
    {N_("Enter Input File "),
     70,
     Field::kInput,
     Chooser::kOpen,
     N_("Choose the file to encrypt"),
     N_("_Open"),
     {}},
    // TRANSLATORS: a row's label, which also names its entry in messages; it ends in a
    // blank, as the design has it.
    {N_("Enter Output File "),
     130,
     Field::kOutput,
     Chooser::kSave,
     N_("Choose where to write the encrypted file"),
     N_("_Save"),
     {".enc", ""}},
    // TRANSLATORS: a row's label, which also names its entry in messages; it ends in a
    // blank, as the design has it.
    {N_("Enter Image File "),
     190,
     Field::kImage,
     Chooser::kOpenImage,
     N_("Choose the cover image"),
     N_("_Open"),
     {}},
    // TRANSLATORS: a row's label, which also names its entry in messages; it ends in a
    // blank, as the design has it.
    {N_("Enter Key "), 250, Field::kKey, Chooser::kNone, "", "", {}},
}};
enum Row { kInput, kOutput, kImage, kKey };
constexpr quorlix::app::ButtonSpot kEncryptButton = {N_("Encrypt"), 380, 320},
                                   kStegoButton = {N_("Stego Encrypt"), 380, 370};
// Under Seal, left of the command buttons: sealing that survives sharing, and for which channel.
constexpr int kSurvivesX = 110, kSurvivesY = 318;
constexpr int kChannelX = 130, kSocialY = 346, kMessengerY = 374;
constexpr char kSurvivesText[] = N_("Survives sharing");
constexpr char kSocialText[] = N_("Social networks and mail");
constexpr char kMessengerText[] = N_("Messengers (1,600 px)");
constexpr char kSurvivesTip[] =
    N_("Save the image as a JPEG that still opens after a social network, a mail service or a "
       "messenger compresses it again. It is easier to detect than sealing alone, and a crop, a "
       "rotation or a resize made afterwards destroys it.");
// For assistive technology, which tells the windows apart by name; the title stays the
// program's.
constexpr char kAccessibleName[] = N_("QUORLIX encryption");
enum Command { kEncryptCommand, kStegoCommand };
// What the status line says after each command.
constexpr quorlix::app::Telling
    // TRANSLATORS: the status line after a command: the count of bytes, then the file's full
    // path.
    kEncrypted = {false, NN_("Encrypted %s byte into %s", "Encrypted %s bytes into %s")},
    kSealed = {false, NN_("Sealed %s byte into %s", "Sealed %s bytes into %s")},
    kHid = {false, NN_("Hid %s byte in %s", "Hid %s bytes in %s")},
    kSealedAndHid = {false, NN_("Sealed and hid %s byte in %s", "Sealed and hid %s bytes in %s")};

}  // namespace

createwindow::createwindow() : Gtk::Window(Gtk::WINDOW_TOPLEVEL) {
  using namespace quorlix::app;
  frame_window(*this, fixed, layout);
  std::array<Gtk::Entry*, 4> entry = place_form(*layout, kHeading, kRows);
  Gtk::Button* encrypt_button = place_command_button(*layout, kEncryptButton);
  encrypt_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow::encrypt),
                                                      entry[kInput], entry[kOutput], entry[kKey]));
  Gtk::Button* stego_button = place_command_button(*layout, kStegoButton);
  stego_button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &createwindow::sencrypt),
                                                    entry[kInput], entry[kOutput], entry[kImage],
                                                    entry[kKey]));
  parts = place_form_parts(*this, *layout, kAccessibleName, kRows, entry,
                           {encrypt_button, stego_button}, /*image_file_is_entry=*/false);
  survives = Gtk::manage(new Gtk::CheckButton(quorlix::tr(kSurvivesText)));
  survives->set_tooltip_text(quorlix::tr(kSurvivesTip));
  layout->put(*survives, kSurvivesX, kSurvivesY);
  social = Gtk::manage(new Gtk::RadioButton(quorlix::tr(kSocialText)));
  layout->put(*social, kChannelX, kSocialY);
  messenger = Gtk::manage(new Gtk::RadioButton(quorlix::tr(kMessengerText)));
  messenger->join_group(*social);
  layout->put(*messenger, kChannelX, kMessengerY);
  cover_watch = std::make_unique<CoverWatch>(*entry[kImage], *entry[kInput], *parts.seal, *survives,
                                             *messenger, *parts.status, *parts.runner);
  parts.seal->signal_toggled().connect(sigc::mem_fun(*this, &createwindow::on_seal_toggled));
  survives->signal_toggled().connect(sigc::mem_fun(*this, &createwindow::on_seal_toggled));
  on_seal_toggled();
  layout->Apply();  // with every widget in place, each clear of those beside it
  show_all_children(true);
}

// Members go in reverse order, so cover_watch joins its reader before parts and fixed are
// destroyed.
createwindow::~createwindow() = default;

void createwindow::encrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* key) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  file entries = read_entries(input, output, nullptr, key);
  parts.runner->Start({kEncryptCommand,
                       sealed ? quorlix::sealed_encrypt_command : quorlix::encrypt_command,
                       sealed ? kSealed : kEncrypted,
                       {Field::kInput, Field::kOutput, Field::kKey},
                       sealed},
                      entries);
}

void createwindow::on_seal_toggled() {
  const bool sealed = parts.seal->get_active();
  survives->set_sensitive(sealed);
  social->set_sensitive(sealed && survives->get_active());
  messenger->set_sensitive(sealed && survives->get_active());
}

void createwindow::sencrypt(Gtk::Entry* input, Gtk::Entry* output, Gtk::Entry* image,
                            Gtk::Entry* key) {
  using namespace quorlix::app;
  const bool sealed = parts.seal->get_active();
  const bool robust = sealed && survives->get_active();
  file entries = read_entries(input, output, image, key);
  WindowCommand command = !sealed   ? quorlix::stego_encrypt_command
                          : !robust ? quorlix::sealed_stego_encrypt_command
                          : messenger->get_active()
                              ? quorlix::robust_messenger_stego_encrypt_command
                              : quorlix::robust_social_stego_encrypt_command;
  parts.runner->Start({kStegoCommand,
                       command,
                       sealed ? kSealedAndHid : kHid,
                       {Field::kInput, Field::kOutput, Field::kImage, Field::kKey},
                       sealed,
                       // A robust image's own notes tell of a size above its recommended one.
                       /*hides=*/!robust},
                      entries);
}
