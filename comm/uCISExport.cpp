// The export of finished inspections for CIS: the waiting check, the photo helpers, the export
// run that turns each waiting inspection into an XML document, and the availability checks.
#include <Poco/Base64Encoder.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/FileStream.h>
#include <Poco/LocalDateTime.h>
#include <Poco/NumberParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/UTF8String.h>

#include <array>
#include <mutex>
#include <sstream>

#include "comm/dmCommModul.h"
#include "comm/uCISDocument.h"
#include "config/uCommon.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"

namespace {

// An inspection is due for export while inspectionStatus is 4 and transfer is 0. A successful
// hand-over sets transfer to 1, so the row drops out of the next run and out of the count in
// DataProOdeslani.
constexpr int kFinished = 4;
constexpr int kWaiting = 0;
constexpr int kTransferred = 1;
// Used by ServerCISDostupny as the limit of its availability check; TCISExchange::Send takes no
// timeout.
constexpr int kSendTimeoutMs = 5000;
constexpr int kRouteTimeoutMs = 2000;

/// The photo types of the export, in document order; TP1 to TP4 are never exported.
constexpr std::array<const char*, 8> kExportPhotoTypes = {"PB",   "ZB",   "SV",   "VIN1",
                                                          "VIN2", "VIN3", "VINP", "TCH"};

// The comparison is exact and case-sensitive, so "PB" passes and "pb" does not. FotoDostupne and
// NactiFoto build column names from the type, so this list decides which texts can reach their
// queries.
bool IsExportPhotoType(const std::string& type) {
  for (const char* known : kExportPhotoTypes) {
    if (type == known) return true;
  }
  return false;
}

std::string Text(const TFBQuery& query, const char* column) {
  return query.FieldByName(column).AsString();
}

/// A date as the export writes it; empty for NULL.
std::string DateText(const TFBQuery& query, const char* column) {
  // NULL is tested before the conversion, so a missing date gives an empty text, which
  // TCISDocumentWriter::Leaf then writes as an empty element.
  const TFBField& field = query.FieldByName(column);
  return field.IsNull() ? std::string() : DateTimeToXmlText(field.AsDateTime());
}

// Runs a statement with one integer parameter and collects one column of each row, in the order
// the database returns them. No rows give an empty vector, which JoinCrLf turns into an empty
// text.
std::vector<std::string> Lines(TFBConnection& connection, const char* sql, const char* param,
                               int id, const char* column) {
  TFBQuery query(connection);
  query.SQL.Add(sql);
  query.ParamByName(param).SetInteger(id);
  query.Open();
  std::vector<std::string> lines;
  for (; !query.Eof(); query.Next()) lines.push_back(query.FieldByName(column).AsString());
  return lines;
}

// The separator goes only between lines: "a" and "b" become "a", CR LF, "b", with nothing after
// the last one. A single line comes back unchanged.
std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  return joined;
}

// Encodes bytes in lines of 76 characters, so 57 bytes fill exactly one line. Empty input gives an
// empty text. In the photo's content attribute the writer turns the line breaks into character
// references.
std::string Base64(const std::string& bytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(76);
  encoder << bytes;
  // The encoder holds back an incomplete group of three bytes until it is closed; reading the
  // stream before this would lose the end of the data and its padding.
  encoder.close();
  return out.str();
}

/// The photo types whose two columns (type and type_img) exist in Inspection: a station
/// database without them has no photos to export.
std::vector<std::string> PhotoTypesWithColumns(TFBConnection& connection) {
  // Firebird keeps unquoted names in upper case and pads them with blanks in its system tables,
  // hence the upper-case table name and the TRIM.
  TFBQuery query(connection);
  query.SQL.Add("SELECT TRIM(RDB$FIELD_NAME) AS fieldName FROM RDB$RELATION_FIELDS");
  query.SQL.Add("WHERE RDB$RELATION_NAME='INSPECTION'");
  query.Open();
  std::vector<std::string> columns;
  for (; !query.Eof(); query.Next()) columns.push_back(query.FieldByName("fieldName").AsString());
  // Ignores case, so the result does not depend on how the columns were spelled when the table was
  // created.
  const auto has = [&](const std::string& name) {
    for (const std::string& column : columns) {
      if (Poco::UTF8::icompare(column, name) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> types;
  for (const char* type : kExportPhotoTypes) {
    // Both columns must exist, for instance PB and PB_IMG, because FotoDostupne names both in its
    // SELECT and would fail without either. The order of kExportPhotoTypes carries over to the
    // photo elements.
    if (has(type) && has(std::string(type) + "_IMG")) types.push_back(type);
  }
  return types;
}

void SaveFile(const std::string& path, const std::string& bytes) {
  Poco::FileOutputStream out(platform::NativePath(path));
  out << bytes;
  out.close();
}

/// The job number that CIS gives in objXML/report/job, or false.
bool JobNumber(const std::string& answer, int& job) {
  Poco::XML::DOMParser parser;
  // With external entities switched off, an answer cannot make the parser load other files or
  // addresses.
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  // Malformed XML throws here; the catch in OdeslaniDat_STK then leaves the inspection waiting.
  Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(answer);
  Poco::XML::Element* root = document->documentElement();
  if (root == nullptr || root->nodeName() != "objXML") return false;
  Poco::XML::Element* report = root->getChildElement("report");
  Poco::XML::Element* element = report != nullptr ? report->getChildElement("job") : nullptr;
  // A missing ID attribute reads as an empty text, which does not parse, so it gives false just
  // like a missing job element. An ID of "17" sets job to 17 and gives true.
  return element != nullptr && Poco::NumberParser::tryParse(element->getAttribute("ID"), job);
}

}  // namespace

// A null exchange is replaced by TNoCISExchange, so callers of CISExchange can use the pointer
// without a test after this call.
void TCommModul::SetCISExchange(std::shared_ptr<TCISExchange> AExchange) {
  std::lock_guard lock(cis_mutex_);
  cis_exchange_ = AExchange ? std::move(AExchange) : std::make_shared<TNoCISExchange>();
}

// Hands out a shared copy made under the lock. The caller's exchange stays alive even if
// SetCISExchange replaces it during a long Send.
std::shared_ptr<TCISExchange> TCommModul::CISExchange() const {
  std::lock_guard lock(cis_mutex_);
  return cis_exchange_;
}

// Tells whether inspections wait, by the same status and transfer values that the export run
// selects. Only index 1 is answered; the photo methods below accept only index 0.
bool TCommModul::DataProOdeslani(int IndexDB) {
  if (IndexDB != 1) return false;
  try {
    TFBQuery query(Firebird->Connection(0));
    query.SQL.Add("SELECT COUNT(id) AS pocet FROM inspection");
    query.SQL.Add("WHERE inspectionStatus=:inspectionStatus AND transfer=:transfer");
    query.ParamByName("inspectionStatus").SetInteger(kFinished);
    query.ParamByName("transfer").SetInteger(kWaiting);
    query.Open();
    // COUNT without grouping returns one row even when nothing matches, so no Eof test is needed.
    return query.FieldByName("pocet").AsInteger() > 0;
  } catch (...) {
    // A database that cannot be reached counts as nothing to send, so the caller sees no
    // exception.
    return false;
  }
}

// The argument is ignored: there is one exchange for all indexes. This check waits up to 5
// seconds, IsCISAvailable up to 2.
bool TCommModul::ServerCISDostupny(int) { return CISExchange()->Available(kSendTimeoutMs); }

bool TCommModul::IsCISAvailable() { return CISExchange()->Available(kRouteTimeoutMs); }

void TCommModul::StavOdeslanychDat_STK() {}

void TCommModul::OdesliMailPoOdeslaniDoCIS(int, int) {}

bool TCommModul::FotoDostupne(int IndexDB, const std::string& TypFoto,
                              const std::string& Protokol) {
  // The type becomes a column name: only the known types are let in.
  if (IndexDB != 0 || !IsExportPhotoType(TypFoto) || !Firebird->IsDatabaseOpen(0)) return false;
  TFBQuery query(Firebird->Connection(0));
  // For type VINP this reads VINP and tests VINP_img for NULL. The test runs in the database, so
  // the image itself is not fetched just to learn whether it exists.
  query.SQL.Add("SELECT " + TypFoto + " AS prijato,");
  query.SQL.Add("CASE WHEN " + TypFoto + "_img IS NULL THEN 0 ELSE 1 END AS ulozeno");
  query.SQL.Add("FROM Inspection WHERE inspectionCode=:inspectionCode");
  query.ParamByName("inspectionCode").SetString(Protokol);
  query.Open();
  // A photo counts only when its row exists, its flag is 1 and its image is stored. A flag of 1
  // with a NULL image gives false, so the export writes no photo element for it.
  return !query.Eof() && query.FieldByName("prijato").AsInteger() == 1 &&
         query.FieldByName("ulozeno").AsInteger() == 1;
}

// Returns the stored image as Base64, or an empty text for another index, an unknown type or an
// unknown protocol number. An empty result does not tell these cases apart, so ExportDocument asks
// FotoDostupne first.
std::string TCommModul::NactiFoto(int IndexDB, const std::string& TypFoto,
                                  const std::string& Protokol) {
  if (IndexDB != 0 || !IsExportPhotoType(TypFoto)) return Base64("");
  TFBQuery query(Firebird->Connection(0));
  query.SQL.Add("SELECT * FROM Inspection WHERE inspectionCode=:inspectionCode");
  query.ParamByName("inspectionCode").SetString(Protokol);
  query.Open();
  if (query.Eof()) return Base64("");
  return Base64(query.FieldByName(TypFoto + "_img").AsBlob());
}

namespace {

// The aliases are the contract with WriteVehicle and ExportDocument, which read columns by these
// names; rename them in both places. All joins are inner joins, so an inspection is selected only
// if each table named here has its matching row. That includes ADR: an inspection whose adr is 0
// needs an ADR row with id 0.
constexpr const char* kMainStatement[] = {
    "SELECT i.id, i.ProtocolNumber,",
    "c.vehicleOwner AS cVehicleOwner, c.firstname AS cFirstname,",
    "c.lastname AS cLastname, c.title AS cTitle, c.street AS cStreet,",
    "c.city AS cCity, c.postCode AS cPostCode, c.ico AS cIco,",
    "vc.id AS vcId, vc.code AS vcCode,",
    "vt.id AS vtId, vt.code AS vtCode, vt.maxValidityPeriod AS vtMaxValidityPeriod,",
    "vm.name AS vmText, vmt.type_ AS vmtText, vd.id AS vdId, vd.name AS vdText,",
    "v.vin, v.registrationNumber, v.registrationDate, v.engineType, i.kmStaff,",
    "v.registrationCertificateNo,",
    "vcolor.id AS vColorId, v.colorNote AS vColorNote,",
    "i.beginDate, i.finishDate, i.nextInspectionDate, i.adr AS jeToADR,",
    "u.firstname AS uFirstname, u.lastname AS uLastname, u.certificateNumber, "
    "u.certificateNumberADR,",
    "i.label, tir.id AS tirId, tit.id AS titId, tit.codeVR AS titCodeVR,",
    "tit.codeType AS titCodeType, tirr.code AS tirrCode,",
    "e.emissionNumber, e.emissionDate, e.emissionProtocolNumber, "
    "e.emissionProtocolStickerNumber,",
    "vcountry.id AS vcountryId,",
    "a.ex2, a.ex3, a.fl, a.ox, a.at_, a.memu, a.cisternCode, a.adrCertificate,",
    "a.periodicInspection, a.interPeriodicInspection,",
    "CASE WHEN a.periodicInspection IS NULL THEN 0 ELSE 1 END AS periodickaProhlidka,",
    "CASE WHEN a.interPeriodicInspection IS NULL THEN 0 ELSE 1 END AS meziperiodickaProhlidka",
    "FROM Inspection i, Customer c, VehicleCategory vc, VehicleType vt, VehicleMark vm,",
    "VehicleMarkType vmt, VehicleDesign vd, Vehicle v, VehicleColor vcolor, User_ u,",
    "TechInspectionType tit, TechInspectionRange tir, TechInspectionResultRate tirr,",
    "Emission e, VehicleCountry vcountry, ADR a",
    "WHERE i.customer=c.id AND i.vehicle=v.id AND v.type_=vt.id AND v.category=vc.id AND",
    "v.design=vd.id AND v.mark=vm.id AND v.markType=vmt.id AND v.color=vcolor.id AND",
    "v.country=vcountry.id AND i.technicianUser=u.id AND i.inspectionType=tit.id AND",
    "i.inspectionRange=tir.id AND i.resultRate=tirr.id AND i.emission=e.id AND",
    "i.inspectionStatus=:inspectionStatus AND i.transfer=:transfer AND i.adr=a.id",
};

// Writes the vehicle part from the current row of the main query. It expects the inspection
// element to be open and closes only what it opens itself.
void WriteVehicle(TCISDocumentWriter& w, const TFBQuery& q) {
  w.Start("vehicle");
  w.Leaf("category", {{"ID", Text(q, "vcId")}, {"code", Text(q, "vcCode")}});
  w.Leaf("type", {{"ID", Text(q, "vtId")},
                  {"code", Text(q, "vtCode")},
                  {"maxValidityPeriod", Text(q, "vtMaxValidityPeriod")}});
  w.Leaf("mark", {{"ID", "0"}}, Text(q, "vmText"));
  w.Leaf("markType", {{"ID", "0"}, {"tradeMarkName", ""}, {"variation", ""}}, Text(q, "vmtText"));
  // A design id of -1 is exported as "0", while an id of 12 goes out as "12"; the design's name is
  // written in both cases.
  const std::string design = q.FieldByName("vdId").AsInteger() == -1 ? "0" : Text(q, "vdId");
  w.Leaf("design", {{"ID", design}}, Text(q, "vdText"));
  w.Leaf("vin", {}, Text(q, "vin"));
  w.Leaf("carRegistrationNumber", {}, Text(q, "registrationNumber"));
  w.Leaf("produceYearDate", {}, "0");
  w.Leaf("registrationDate", {}, DateText(q, "registrationDate"));
  w.Leaf("engineType", {}, Text(q, "engineType"));
  w.Leaf("kmStaff", {}, Text(q, "kmStaff"));
  w.Leaf("color", {{"ID", Text(q, "vColorId")}, {"notice", Text(q, "vColorNote")}});
  w.Leaf("registrationCertificateNo", {}, Text(q, "registrationCertificateNo"));
  w.End("vehicle");
}

}  // namespace

// Builds the document for the row on which q stands and does not move q. The order of the calls is
// the order of the elements. The writer counts depth but does not compare names, so each Start
// needs its End with the same name at the right place.
std::string TCommModul::ExportDocument(const TFBQuery& q,
                                       const std::vector<std::string>& APhotoTypes) {
  TFBConnection& connection = Firebird->Connection(0);
  const int id = q.FieldByName("id").AsInteger();
  const std::string protocol = Text(q, "ProtocolNumber");
  // Read once and written twice: as the note of the inspection and, for an ADR inspection, as
  // noteADR.
  const std::string notes =
      JoinCrLf(Lines(connection, "SELECT * FROM InspectionNote WHERE id=:id", "id", id, "note"));
  TCISDocumentWriter w;
  // The xsi prefix must be declared here because operatorUser and trailerParent below use xsi:nil.
  w.Start("root", {{"xmlns:xsd", "http://www.w3.org/2001/XMLSchema"},
                   {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}});
  w.Leaf("VTS", {{"ID", "0"}});
  w.Start("inspections");
  w.Start("inspection", {{"protocolNumber", protocol}});
  w.Leaf("customer", {{"ID", "0"},
                      {"vehicleOwner", Text(q, "cVehicleOwner")},
                      {"firstname", Text(q, "cFirstname")},
                      {"lastname", Text(q, "cLastname")},
                      {"title", Text(q, "cTitle")},
                      {"street", Text(q, "cStreet")},
                      {"city", Text(q, "cCity")},
                      {"postCode", Text(q, "cPostCode")},
                      {"ico", Text(q, "cIco")}});
  WriteVehicle(w, q);
  w.Leaf("beginDate", {}, DateText(q, "beginDate"));
  w.Leaf("finishDate", {}, DateText(q, "finishDate"));
  w.Leaf("technicianUser", {{"ID", "0"},
                            {"firstname", Text(q, "uFirstname")},
                            {"lastname", Text(q, "uLastname")},
                            {"certificateNumber", Text(q, "certificateNumber")},
                            {"certificateNumberADR", Text(q, "certificateNumberADR")}});
  w.Leaf("operatorUser", {{"xsi:nil", "true"}});
  w.Leaf("nextInspectionDate", {}, DateText(q, "nextInspectionDate"));
  w.Leaf("label", {}, Text(q, "label"));
  w.Leaf("range", {{"ID", Text(q, "tirId")}});
  w.Leaf("type",
         {{"ID", "0"}, {"codeVR", Text(q, "titCodeVR")}, {"codeType", Text(q, "titCodeType")}});
  w.Leaf("resultRate", {{"ID", "0"}, {"code", Text(q, "tirrCode")}});
  w.Leaf("emission", {{"emissionNumber", Text(q, "emissionNumber")},
                      {"emissionDate", DateText(q, "emissionDate")},
                      {"emissionProtocolNumber", Text(q, "emissionProtocolNumber")},
                      {"emissionProtocolStickerNumber", Text(q, "emissionProtocolStickerNumber")}});
  w.Start("defects");
  {
    TFBQuery defects(connection);
    defects.SQL.Add("SELECT d.code, dt.code AS typeCode, dt.id AS typeID");
    defects.SQL.Add("FROM Defect d, DefectType dt, InspectionDefects id");
    // Here id is the alias of InspectionDefects, so id.id is the inspection's number in that
    // table, not the number of a defect.
    defects.SQL.Add("WHERE id.id=:idDefect AND id.defectType=dt.id AND id.defectId=d.id");
    defects.ParamByName("idDefect").SetInteger(id);
    defects.Open();
    // Without defects the loop writes nothing, but the surrounding Start and End still give a
    // defects element.
    for (; !defects.Eof(); defects.Next()) {
      w.Leaf("defect", {{"ID", "0"},
                        {"typeID", Text(defects, "typeID")},
                        {"code", Text(defects, "code")},
                        {"typeCode", Text(defects, "typeCode")}});
    }
  }
  w.End("defects");
  w.Start("photos");
  for (const std::string& type : APhotoTypes) {
    // Checked for each inspection, since APhotoTypes only says that the columns exist. Both photo
    // calls find the row by protocol number, not by id.
    if (!FotoDostupne(0, type, protocol)) continue;
    w.Leaf("photo", {{"type", type}, {"content", NactiFoto(0, type, protocol)}});
  }
  w.End("photos");
  w.Leaf("note", {}, notes);
  w.Leaf("trailerParent", {{"xsi:nil", "true"}});
  w.Leaf("country", {{"ID", Text(q, "vcountryId")}});
  // jeToADR is the inspection's adr reference itself, so 0 means no ADR part and any other value
  // adds one.
  if (q.FieldByName("jeToADR").AsInteger() != 0) {
    const std::string defects_adr = JoinCrLf(
        Lines(connection, "SELECT * FROM InspectionDefectsADR WHERE inspectionId=:inspectionId",
              "inspectionId", id, "defect"));
    // A NULL date is written as "---" here, whereas the other dates of the document are left
    // empty.
    const auto validity = [&](const char* column) {
      const std::string date = DateText(q, column);
      return date.empty() ? std::string("---") : date;
    };
    w.Start("adr", {{"protocolAdrID", "0"}});
    w.Leaf("cisternCode", {}, Text(q, "cisternCode"));
    w.Leaf("superstructureValidity", {}, validity("periodicInspection"));
    w.Leaf("tightnessValidity", {}, validity("interPeriodicInspection"));
    w.Leaf("ADRnumber", {}, Text(q, "adrCertificate"));
    w.Leaf("defectADR", {}, defects_adr);
    w.Leaf("noteADR", {}, notes);
    w.End("adr");
  }
  w.End("inspection");
  w.End("inspections");
  w.End("root");
  return w.Take();
}

// Goes through the waiting inspections one at a time: build the document, save it, send it, and
// mark the row as transferred only when CIS has returned a job number.
void TCommModul::OdeslaniDat_STK() {
  TFBConnection& connection = Firebird->Connection(0);
  // Looked up once per run, as the columns belong to the table and not to a single inspection.
  const std::vector<std::string> photo_types = PhotoTypesWithColumns(connection);
  TFBQuery main(connection);
  for (const char* line : kMainStatement) main.SQL.Add(line);
  main.ParamByName("inspectionStatus").SetInteger(kFinished);
  main.ParamByName("transfer").SetInteger(kWaiting);
  main.Open();
  // Taken once, so the whole run uses the same exchange even if another is set meanwhile.
  const std::shared_ptr<TCISExchange> exchange = CISExchange();
  for (; !main.Eof(); main.Next()) {
    const std::string document = ExportDocument(main, photo_types);
    SaveFile(Nastaveni.Slozka.TmpPath + "temp.xml", document);
    // A failed hand-over leaves the inspection waiting; the run goes on with the next one.
    try {
      TCISAnswer answer;
      // Delivery alone is not enough: with any status other than 200 the row keeps transfer 0 and
      // is picked up by the next run.
      if (!exchange->Send(document, answer) || answer.Status != 200) continue;
      int job = 0;
      // The answer is parsed before it is saved, so malformed XML throws first and send-log.xml
      // keeps its earlier content. A well-formed answer without a job number is still saved, and
      // the row stays waiting.
      const bool has_job = JobNumber(answer.Body, job);
      SaveFile(Nastaveni.Slozka.TmpPath + "send-log.xml", answer.Body);
      if (!has_job) continue;
      // The job number, the transfer mark and the date are set in one statement, so a row marked
      // as transferred here also has its jobID.
      TFBQuery update(connection);
      update.SQL.Add("UPDATE Inspection");
      update.SQL.Add("SET jobID=:jobID, transfer=:transfer, transferDate=:transferDate");
      update.SQL.Add("WHERE id=:id");
      update.ParamByName("jobID").SetInteger(job);
      update.ParamByName("transfer").SetInteger(kTransferred);
      update.ParamByName("transferDate").SetTimestamp(Poco::LocalDateTime().timestamp());
      update.ParamByName("id").SetInteger(main.FieldByName("id").AsInteger());
      update.ExecSQL();
    } catch (...) {
    }
  }
}
