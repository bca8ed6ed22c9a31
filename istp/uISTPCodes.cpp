// Scanned codes (ParseCode, ReadOldCode, DecodeMonthType) and the server's own error texts.
#include <Poco/NumberParser.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <string_view>

#include "istp/uISTP.h"

namespace {

// In a form, this character stands for a digit; every other character stands for itself.
constexpr char32_t kDigit = '#';
// Druh of a form whose kind follows the station number: kStkEmission when it begins "00", else
// kEmission.
constexpr int kDruhByStation = -1;

/// A code of one side: its form, the positions (1-based, inclusive) of its parts, its Druh.
struct TKodForm {
  std::u32string_view Form;
  int StaniceFrom = 0;  // 0: no station part
  int StaniceTo = 0;
  int Druh = 0;
  int RokAt = 0;  // 0: no date part; the month follows three positions later
  bool SetsIsOffline = false;
};

constexpr TKodForm kTechnicianForms[] = {
    {U"################", 0, 0, kPersonalCode},
    {U"####-####-####-####", 0, 0, kPersonalCode},
    {U"CZ-T-####-######-######", 6, 9, kTechnicalInspection},
    {U"CZ-M-######-######", 6, 11, kDruhByStation},
};

constexpr TKodForm kInspectionForms[] = {
    {U"CZ-####-##-##-####", 4, 7, kTechnicalInspection, 9, true},
    // Measurement codes never set IsOffline.
    {U"CZ-######-##-##-####", 4, 9, kDruhByStation, 11, false},
};
static_assert(kInspectionForms[0].Form.size() == kOldInspectionCodeLength &&
              kInspectionForms[1].Form.size() == kOldMeasurementCodeLength);

bool HasForm(std::u32string_view characters, std::u32string_view form) {
  if (characters.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char32_t c = characters[i];
    if (form[i] == kDigit ? c < U'0' || c > U'9' : c != form[i]) return false;
  }
  return true;
}

/// Positions `from` to `to` (1-based) of a code that has its form, so they are ASCII.
std::string Positions(std::u32string_view characters, int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text.push_back(static_cast<char>(characters[i - 1]));
  return text;
}

int Number(std::u32string_view characters, int from, int to) {
  return std::stoi(Positions(characters, from, to));
}

/// The month offset rule of the inspection side.
void ApplyMonthOffset(int month, RNactenyKod& kod) {
  if (month > 70) {
    month -= 70;
    kod.DruhProhlidky = kModeOfflineThroughIstp;
  }
  if (month > 50) {
    month -= 50;
    kod.DruhProhlidky = kModeOffline;
  }
  kod.Mesic = month;
}

int KindOf(const TKodForm& form, const std::string& stanice) {
  if (form.Druh != kDruhByStation) return form.Druh;
  return stanice.starts_with("00") ? kStkEmission : kEmission;
}

template <std::size_t N>
void ParseForms(std::u32string_view characters, const TKodForm (&forms)[N], RNactenyKod& kod) {
  for (const TKodForm& form : forms) {
    if (characters.size() != form.Form.size()) continue;
    if (!HasForm(characters, form.Form)) {
      kod.Valid = false;
      return;
    }
    kod.Stanice =
        form.StaniceFrom == 0 ? "" : Positions(characters, form.StaniceFrom, form.StaniceTo);
    kod.Druh = KindOf(form, kod.Stanice);
    if (form.RokAt != 0) {
      kod.Rok = Number(characters, form.RokAt, form.RokAt + 1);
      kod.DruhProhlidky = kModeOnline;
      ApplyMonthOffset(Number(characters, form.RokAt + 3, form.RokAt + 4), kod);
      if (form.SetsIsOffline) kod.IsOffline = kod.DruhProhlidky != 0;
    }
    return;
  }
}

/// Bytes `from` to `to` (1-based) of a code.
std::string Bytes(const std::string& kod, int from, int to) {
  return kod.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

/// A number as the old procedures read one; 0 when the text is not a number.
int NumberOrZero(const std::string& text) {
  int value = 0;
  return Poco::NumberParser::tryParse(text, value) ? value : 0;
}

struct TErrorText {
  int Code;
  const char* Text;
};

constexpr TErrorText kErrorTexts[] = {
    {100, "OK"},
    {200, "Chybné vstupní parametry (kód technika)."},
    {201, "Chybné vstupní parametry (kód prohlídky)."},
    {202, "Technik není z daného STK."},
    {203, "Nenalezen adresář prohlídky."},
    {204, "Nenalezeny povinné fotografie."},
    {205, "Chybné spojení se serverem ISTP."},
    {298, "Obecná chyba aplikace APLTerminál."},
    {299, "Obecná chyba aplikace APLReader."},
    {300, "Prohlídka není v očekávaném stavu vytvořena."},
    {302, "Server CIS STK je momentálně zaneprázdněn na %procento_vykonu%."},
    {303, "Záznam prohlídky byl stornován."},
    {304, "Nesouhlasí kontrolní číslo odeslaných fotografií."},
    {305, "Technik nemá ukončenou předchozí prohlídku."},
    {306, "Mechanik nemá ukončenou předchozí prohlídku."},
    {308, "Není vytištěn záznamník závad."},
    {399, "Obecná chyba serveru CIS STK."},
    {901, "Prohlídka již byla předána technikem."},
    {902, "Prohlídka již byla dokončena."},
    {903, "Prohlídku již zahájil technik "},
    {905, "Neplatná kombinace kódů technika a prohlídky."},
    {906, "Off-line prohlídka mimo ISTP-SC není podporována."},
    {907, "Neznámý nebo nepovolený typ fotografie."},
    {908, "Fotografie nebyla odeslána do ISTP."},
    {912, "Databáze není dostupná, zkuste opakovat opakovat, jinak kontaktujte správce sítě."},
};

}  // namespace

std::u32string Characters(const std::string& text) {
  Poco::UTF8Encoding utf8;
  std::u32string characters;
  for (Poco::TextIterator it(text, utf8), end(text); it != end; ++it) {
    characters.push_back(*it < 0 ? U'\uFFFD' : static_cast<char32_t>(*it));
  }
  return characters;
}

RNactenyKod ParseCode(TParseKind AKind, const std::string& AKod) {
  RNactenyKod kod;
  kod.Kod = AKod;
  kod.Valid = true;
  std::u32string characters = Characters(AKod);
  // A code its database column cannot hold would reach ISTP-SC and then fail to be recorded.
  if (characters.size() > kMaxCodeLength) {
    kod.Valid = false;
    return kod;
  }
  if (AKind == TParseKind::Technician) {
    ParseForms(characters, kTechnicianForms, kod);
  } else {
    // The short form "S..." stands for "CZ-...".
    if (characters.size() == 16 && characters[0] == U'S') characters.replace(0, 1, U"CZ-");
    ParseForms(characters, kInspectionForms, kod);
  }
  return kod;
}

ROldKod ReadOldCode(const std::string& AKod) {
  ROldKod kod;
  // The old lengths are those of the inspection side's forms.
  for (const TKodForm& form : kInspectionForms) {
    if (AKod.size() != form.Form.size()) continue;
    kod.Stanice = Bytes(AKod, form.StaniceFrom, form.StaniceTo);
    kod.Druh = KindOf(form, kod.Stanice);
    kod.RokText = Bytes(AKod, form.RokAt, form.RokAt + 1);
    kod.MesicText = Bytes(AKod, form.RokAt + 3, form.RokAt + 4);
  }
  return kod;
}

int ROldKod::Rok() const { return Poco::NumberParser::parse(RokText); }

int ROldKod::Mesic() const {
  int month = Poco::NumberParser::parse(MesicText);
  DecodeMonthType(month);
  return month;
}

int ROldKod::RokOrZero() const { return NumberOrZero(RokText); }

int ROldKod::MesicOrZero() const {
  int month = NumberOrZero(MesicText);
  DecodeMonthType(month);
  return month;
}

int ROldKod::DruhProhlidky() const {
  int month = NumberOrZero(MesicText);
  return DecodeMonthType(month);
}

int DecodeMonthType(int& AMonth) {
  if (AMonth >= 51 && AMonth <= 62) {
    AMonth -= 50;
    return kModeOffline;
  }
  if (AMonth >= 71 && AMonth <= 82) {
    AMonth -= 70;
    return kModeOfflineThroughIstp;
  }
  return kModeOnline;
}

std::string GetErrorText(int ACode) {
  for (const TErrorText& row : kErrorTexts) {
    if (row.Code == ACode) return std::to_string(ACode) + "/" + row.Text;
  }
  return "";
}
