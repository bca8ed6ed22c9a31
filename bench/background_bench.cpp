// background_bench: the background work against floors measured in the same run.
//   - The export for CIS of 10,000 finished inspections (two notes, one defect, no photos):
//     OdeslaniDat_STK against the same statements per inspection through the raw C API of the
//     client library plus the same bytes written to temp.xml by a bare loop (target ratio <= 2).
//   - A 50 MB checked download (TNewVersionThread over HTTPS on loopback) against a bare Poco
//     GET of the same file into a file over the same TLS set-up (target ratio <= 1.3).
//   background_bench [rounds, default 3] [inspections, default 10000] [download MB, default 50]
#include <Poco/Checksum.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Format.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/uBenchSupport.h"
#include "bench/uRawAttachment.h"
#include "comm/dmCommModul.h"
#include "config/uNastaveni.h"
#include "db/dm_Firebird.h"
#include "db/uFBClient.h"
#include "db/uFBQuery.h"
#include "platform/uPlatform.h"
#include "platform/uTimer.h"
#include "tools/uLoopbackCentre.h"
#include "tools/uStationDatabase.h"
#include "update/uHTTPSClient.h"
#include "update/uNovaVerze.h"

namespace {

using Clock = std::chrono::steady_clock;

// Not constant, because main sets both sizes from the command line before the benches run. The
// count goes into the SQL of BenchRows and is checked against what the export and the floor each
// handled.
int inspection_count = 10000;
std::size_t download_bytes = 50u * 1024 * 1024;
// Each name is a column of Inspection, with a second column named "<name>_img"; RawExport runs one
// statement per name for every inspection.
constexpr const char* kPhotoTypes[] = {"PB", "ZB", "SV", "VIN1", "VIN2", "VIN3", "VINP", "TCH"};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

/// Lookup rows, then the inspections with two notes and one defect each, in one block.
std::string BenchRows() {
  // MainStatement uses inner joins, so every lookup row an inspection points to must exist, the
  // ADR row with ID 0 included; without one, the inspections would drop out of the result. Status
  // 4 and transfer 0 are what the statement selects by. SET TERM changes the terminator so that
  // the semicolons inside the block do not end it early.
  return "INSERT INTO CUSTOMER (ID, VEHICLEOWNER, FIRSTNAME, LASTNAME) VALUES (1, 1, 'Jan', "
         "'Novák');\n"
         "INSERT INTO VEHICLECATEGORY (ID, CODE) VALUES (1, 'M1');\n"
         "INSERT INTO VEHICLETYPE (ID, CODE, MAXVALIDITYPERIOD) VALUES (1, 'OA', 48);\n"
         "INSERT INTO VEHICLEMARK (ID, NAME) VALUES (1, 'ŠKODA');\n"
         "INSERT INTO VEHICLEMARKTYPE (ID, TYPE_) VALUES (1, 'OCTAVIA');\n"
         "INSERT INTO VEHICLEDESIGN (ID, NAME) VALUES (1, 'AC KOMBI');\n"
         "INSERT INTO VEHICLECOLOR (ID, NAME) VALUES (1, 'bílá');\n"
         "INSERT INTO VEHICLECOUNTRY (ID, NAME) VALUES (1, 'CZ');\n"
         "INSERT INTO VEHICLE (ID, TYPE_, CATEGORY, DESIGN, MARK, MARKTYPE, COLOR, COUNTRY, VIN, "
         "REGISTRATIONDATE, REGISTRATIONNUMBER) VALUES (1, 1, 1, 1, 1, 1, 1, 1, "
         "'TMBJJ7NE0J0123456', '2018-03-01', '5A2 3456');\n"
         "INSERT INTO USER_ (ID, FIRSTNAME, LASTNAME, CERTIFICATENUMBER) VALUES (1, 'Petr', "
         "'Svoboda', 'T-1');\n"
         "INSERT INTO TECHINSPECTIONTYPE (ID, CODEVR, CODETYPE) VALUES (1, 'P', 'A');\n"
         "INSERT INTO TECHINSPECTIONRANGE (ID) VALUES (1);\n"
         "INSERT INTO TECHINSPECTIONRESULTRATE (ID, CODE) VALUES (1, 'A');\n"
         "INSERT INTO EMISSION (ID, EMISSIONNUMBER, EMISSIONDATE) VALUES (1, 'E-1', "
         "'2026-12-01');\n"
         "INSERT INTO ADR (ID) VALUES (0);\n"
         "INSERT INTO DEFECT (ID, CODE) VALUES (1, '0.1.1');\n"
         "INSERT INTO DEFECTTYPE (ID, CODE) VALUES (1, 'A');\n"
         "SET TERM ^ ;\n"
         "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " +
         std::to_string(inspection_count) +
         ") DO BEGIN "
         "INSERT INTO INSPECTION (ID, PROTOCOLNUMBER, INSPECTIONCODE, CUSTOMER, VEHICLE, KMSTAFF, "
         "BEGINDATE, FINISHDATE, TECHNICIANUSER, NEXTINSPECTIONDATE, LABEL, INSPECTIONTYPE, "
         "INSPECTIONRANGE, RESULTRATE, EMISSION, ADR, INSPECTIONSTATUS, TRANSFER) VALUES (:i, "
         "'CZ-3201-26-12-' || :i, 'CZ-3201-26-12-' || :i, 1, 1, 100000, '2026-12-16 08:30:00', "
         "'2026-12-16', 1, '2028-12-15', 1, 1, 1, 1, 1, 0, 4, 0); "
         "INSERT INTO INSPECTIONNOTE (ID, NOTE) VALUES (:i, 'První poznámka'); "
         "INSERT INTO INSPECTIONNOTE (ID, NOTE) VALUES (:i, 'Druhá poznámka'); "
         "INSERT INTO INSPECTIONDEFECTS (ID, DEFECTID, DEFECTTYPE) VALUES (:i, 1, 1); "
         "i = i + 1; END END^\n"
         "SET TERM ; ^\n";
}

/// Counts what the export hands over; delivers nothing, so every run exports every inspection.
class TCountingExchange : public TCISExchange {
 public:
  // The sizes are kept in the order of the documents, and RawExport writes files of the same
  // sizes. The answer false reports the document as not delivered.
  bool Send(const std::string& ADocument, TCISAnswer&) override {
    sizes.push_back(ADocument.size());
    return false;
  }
  bool Available(int) override { return false; }
  // One entry per document. ExportBench clears the list before each round, so that its length is
  // that round's number of inspections.
  std::vector<std::size_t> sizes;
};

/// The client library's C API on an attachment of its own: each statement is allocated,
/// prepared, run, fetched to the end and freed, as a query object does, in one read-only
/// transaction for the whole export (the server's pool reuses one likewise).
class TRawRunner : public TRawAttachment {
 public:
  using TRawAttachment::TRawAttachment;
  // Runs before the base class is destroyed, so the transaction is ended while the attachment's
  // handle still exists. If Run was not called, there is nothing to commit.
  ~TRawRunner() {
    if (tr_ != 0) api_.isc_commit_transaction(status_, &tr_);
  }

  /// Runs `sql` with one parameter (an integer, or text when `text` is not null) and calls
  /// `row` for every fetched row with the output descriptor.
  template <class Row>
  void Run(const std::string& sql, int number, const std::string* text, Row row) {
    // The first statement starts the transaction and the later ones reuse it, so its cost is paid
    // once and not per statement.
    if (tr_ == 0) tr_ = Start(TFBTransactionKind::kRead);
    isc_tr_handle& tr = tr_;
    isc_stmt_handle statement = 0;
    Check(api_.isc_dsql_allocate_statement(status_, &db_, &statement));
    // Room for 64 output columns; the main statement has 58. With more than 64, prepare would
    // leave the columns undescribed while the loops below still ran up to sqld, so a wider
    // statement needs a larger number in both places.
    std::vector<char> out(XSQLDA_LENGTH(64));
    XSQLDA* o = reinterpret_cast<XSQLDA*>(out.data());
    o->version = SQLDA_VERSION1;
    o->sqln = 64;
    // Length 0 tells the library that the text ends in a null character, and 3 is the SQL dialect.
    // The call also fills `o` with the type and length of each output column, from which the
    // buffer is laid out.
    Check(api_.isc_dsql_prepare(status_, &tr, &statement, 0, sql.c_str(), 3, o));
    std::vector<char> buffer;
    std::size_t size = 0;
    // Each column gets its length plus 2 bytes, for the length in front of a VARCHAR, rounded up
    // to a multiple of 8 so that the next one starts aligned. An INTEGER of 4 bytes takes 8; a
    // VARCHAR of 20 takes 24.
    for (int i = 0; i < o->sqld; ++i) size += (o->sqlvar[i].sqllen + 2 + 7) / 8 * 8;
    buffer.resize(size + 8);
    // Nullable columns need an indicator for the library to write to, and the result has nulls:
    // the customer row, for one, has no title or street.
    std::vector<ISC_SHORT> nulls(static_cast<std::size_t>(o->sqld));
    std::size_t offset = 0;
    for (int i = 0; i < o->sqld; ++i) {
      // These pointers go into `buffer`, so it must have its final size before this loop; a later
      // resize could move it.
      o->sqlvar[i].sqldata = buffer.data() + offset;
      o->sqlvar[i].sqlind = &nulls[static_cast<std::size_t>(i)];
      // The step must be the same as in the sum above, or the last columns would run past the
      // buffer.
      offset += (o->sqlvar[i].sqllen + 2 + 7) / 8 * 8;
    }
    std::vector<char> in(XSQLDA_LENGTH(1));
    XSQLDA* p = reinterpret_cast<XSQLDA*>(in.data());
    p->version = SQLDA_VERSION1;
    // One parameter is described, so each statement passed to Run must hold exactly one "?".
    p->sqln = p->sqld = 1;
    // The descriptor keeps the address of this copy, which therefore has to live until the
    // statement has been executed.
    ISC_LONG value = number;
    if (text != nullptr) {
      p->sqlvar[0].sqltype = SQL_TEXT;
      // SQL_TEXT carries its length here and needs no null character. The length is a short, so
      // the text must stay within 32,767 bytes.
      p->sqlvar[0].sqllen = static_cast<ISC_SHORT>(text->size());
      p->sqlvar[0].sqldata = const_cast<char*>(text->data());
    } else {
      p->sqlvar[0].sqltype = SQL_LONG;
      p->sqlvar[0].sqllen = sizeof value;
      p->sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
    }
    p->sqlvar[0].sqlind = nullptr;
    Check(api_.isc_dsql_execute(status_, &tr, &statement, 3, p));
    while (api_.isc_dsql_fetch(status_, &statement, 3, o) == 0) row(*o);
    // Dropping closes the cursor and releases the statement, so the next Run allocates and
    // prepares anew; the transaction stays open.
    Check(api_.isc_dsql_free_statement(status_, &statement, DSQL_drop));
  }

 private:
  isc_tr_handle tr_ = 0;
};

// RawExport reads the first two columns, id and protocol number, by position, so they must stay in
// front. The one parameter is the transfer mark, which the floor binds to 0, the value BenchRows
// gives every inspection.
std::string MainStatement() {
  // The export's own statement text: read back from a query that the module would run is not
  // possible, so the floor runs the same text with its two parameters bound as literals.
  return "SELECT i.id, i.ProtocolNumber, c.vehicleOwner, c.firstname, c.lastname, c.title, "
         "c.street, c.city, c.postCode, c.ico, vc.id, vc.code, vt.id, vt.code, "
         "vt.maxValidityPeriod, vm.name, vmt.type_, vd.id, vd.name, v.vin, v.registrationNumber, "
         "v.registrationDate, v.engineType, i.kmStaff, v.registrationCertificateNo, vcolor.id, "
         "v.colorNote, i.beginDate, i.finishDate, i.nextInspectionDate, i.adr, u.firstname, "
         "u.lastname, u.certificateNumber, u.certificateNumberADR, i.label, tir.id, tit.id, "
         "tit.codeVR, tit.codeType, tirr.code, e.emissionNumber, e.emissionDate, "
         "e.emissionProtocolNumber, e.emissionProtocolStickerNumber, vcountry.id, a.ex2, a.ex3, "
         "a.fl, a.ox, a.at_, a.memu, a.cisternCode, a.adrCertificate, a.periodicInspection, "
         "a.interPeriodicInspection, CASE WHEN a.periodicInspection IS NULL THEN 0 ELSE 1 END, "
         "CASE WHEN a.interPeriodicInspection IS NULL THEN 0 ELSE 1 END "
         "FROM Inspection i, Customer c, VehicleCategory vc, VehicleType vt, VehicleMark vm, "
         "VehicleMarkType vmt, VehicleDesign vd, Vehicle v, VehicleColor vcolor, User_ u, "
         "TechInspectionType tit, TechInspectionRange tir, TechInspectionResultRate tirr, "
         "Emission e, VehicleCountry vcountry, ADR a "
         "WHERE i.customer=c.id AND i.vehicle=v.id AND v.type_=vt.id AND v.category=vc.id AND "
         "v.design=vd.id AND v.mark=vm.id AND v.markType=vmt.id AND v.color=vcolor.id AND "
         "v.country=vcountry.id AND i.technicianUser=u.id AND i.inspectionType=tit.id AND "
         "i.inspectionRange=tir.id AND i.resultRate=tirr.id AND i.emission=e.id AND "
         "i.inspectionStatus=4 AND i.transfer=? AND i.adr=a.id";
}

/// The floor: the export's statements per inspection through the raw C API, and a bare loop
/// writing each document's number of bytes to temp.xml.
double RawExport(TRawRunner& raw, const std::vector<std::size_t>& sizes, const std::string& temp) {
  const auto start = Clock::now();
  struct TRow {
    int id;
    std::string protocol;
  };
  std::vector<TRow> rows;
  // The module walks its cursor while it runs the other statements; collecting the keys first
  // costs the floor nothing more.
  raw.Run(MainStatement(), 0, nullptr, [&](const XSQLDA& o) {
    TRow row{};
    std::memcpy(&row.id, o.sqlvar[0].sqldata, sizeof row.id);
    short length = 0;
    // A VARCHAR arrives as a 2-byte length followed by its characters: for "CZ-3201-26-12-1" the
    // length is 15 and the text starts at offset 2.
    std::memcpy(&length, o.sqlvar[1].sqldata, sizeof length);
    row.protocol.assign(o.sqlvar[1].sqldata + 2, static_cast<std::size_t>(length));
    rows.push_back(std::move(row));
  });
  // One buffer as long as the largest document serves for all; each write takes as many bytes as
  // its document had. `sizes` must not be empty, which ExportBench makes sure of before the call.
  const std::string document(*std::max_element(sizes.begin(), sizes.end()), 'x');
  std::size_t index = 0;
  for (const TRow& row : rows) {
    // The rows are fetched and dropped, since the floor is to pay for the reads and not for any
    // use of them.
    raw.Run("SELECT * FROM InspectionNote WHERE id=?", row.id, nullptr, [](const XSQLDA&) {});
    raw.Run(
        "SELECT d.code, dt.code AS typeCode, dt.id AS typeID FROM Defect d, DefectType dt, "
        "InspectionDefects id WHERE id.id=? AND id.defectType=dt.id AND id.defectId=d.id",
        row.id, nullptr, [](const XSQLDA&) {});
    for (const char* type : kPhotoTypes) {
      // The protocol number is passed as the inspection code, which works because BenchRows writes
      // the same text to both columns. With the two statements above, these eight make ten per
      // inspection, or 100,000 for the default count.
      raw.Run(std::string("SELECT ") + type + " AS prijato, CASE WHEN " + type +
                  "_img IS NULL THEN 0 ELSE 1 END AS ulozeno FROM Inspection WHERE "
                  "inspectionCode=?",
              0, &row.protocol, [](const XSQLDA&) {});
    }
    // Opened anew for each inspection, so that every document pays for creating, writing and
    // closing the file, and the next one replaces it.
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    // The modulo keeps the index in range should there be more rows than sizes, as the number of
    // rows is checked after the loop.
    std::fwrite(document.data(), 1, sizes[index++ % sizes.size()], file);
    std::fclose(file);
  }
  // A different number of rows would mean that the floor did other work than the export, and the
  // ratio would say nothing.
  if (rows.size() != static_cast<std::size_t>(inspection_count)) {
    throw std::runtime_error("the floor found " + std::to_string(rows.size()) + " inspections");
  }
  return Seconds(start);
}

void ExportBench(int rounds) {
  // tempName() only makes up a path; the folder comes into being with the next line, which creates
  // it together with its Temp subfolder.
  const std::string folder = Poco::TemporaryFile::tempName() + "/";
  Poco::File(folder + "Temp").createDirectories();
  const std::string database = folder + "TAVRIX.FDB";
  stationdb::CreateStationDatabase(database, false);
  stationdb::RunIsql(database, BenchRows());
  Nastaveni.Slozka = StationFolders(folder);
  TFirebird firebird;
  firebird.SetFBLibrary(ClientLibrary());
  firebird.SetProtocol("firebirdd-2.5");
  // Slot 0 as the server opens it: a pool whose reads share a reused read-only transaction.
  firebird.SetPoolOptions({.bound = kRequestPoolBound});
  if (firebird.OpenDatabase(database) != 0) throw std::runtime_error(firebird.LastErr());
  // The global points to a local object, so it is set back to null below, before the object goes
  // out of scope.
  Firebird = &firebird;
  platform::TTimerThread timers;
  TCommModul comm(timers);
  // Shared, so that the bench can read the sizes while the module uses the exchange.
  auto exchange = std::make_shared<TCountingExchange>();
  comm.SetCISExchange(exchange);
  // Attached once, before the rounds, so the cost of connecting is not part of the floor's time.
  TRawRunner raw(std::make_shared<TFBClient>(ClientLibrary()), database);
  std::vector<double> ours;
  std::vector<double> floor;
  for (int round = 0; round < rounds; ++round) {
    exchange->sizes.clear();
    const auto start = Clock::now();
    comm.OdeslaniDat_STK();
    ours.push_back(Seconds(start));
    // Catches an export that stopped early, and guarantees at least one size for the floor, since
    // the count is 1 or more.
    if (exchange->sizes.size() != static_cast<std::size_t>(inspection_count)) {
      throw std::runtime_error("the export handed over " + std::to_string(exchange->sizes.size()));
    }
    // The floor has to come second in each round, because it needs the document sizes that the
    // export has just recorded.
    floor.push_back(RawExport(raw, exchange->sizes, folder + "Temp/temp.xml"));
  }
  Firebird = nullptr;
  std::printf("export for CIS, %d inspections (2 notes, 1 defect, no photos), %d rounds:\n",
              inspection_count, rounds);
  std::printf("  OdeslaniDat_STK      : %.2f s (runs:", Median(ours));
  for (double s : ours) std::printf(" %.2f", s);
  std::printf(")\n  raw C API + bare loop: %.2f s (runs:", Median(floor));
  for (double s : floor) std::printf(" %.2f", s);
  // A ratio of the two medians, not the median of the ratios by round. It is printed for the
  // reader; a missed target raises no error.
  std::printf(")\n  ratio (median)       : %.2f (target <= 2)\n", Median(ours) / Median(floor));
  Poco::File(folder).remove(true);
}

void DownloadBench(int rounds) {
  const std::string folder = Poco::TemporaryFile::tempName() + "/";
  // The certificate is made for "localhost", so the URL and the bare session below use that name
  // and not 127.0.0.1.
  const tools::TCertificateFiles files = tools::MakeCertificates(folder + "tls", "localhost");
  Poco::File(folder + "release").createDirectories();
  std::string bytes(download_bytes, '\0');
  // Fills the file with varied bytes that are the same in every run: byte 1 is 2654435761 >> 13 =
  // 324027, whose low 8 bits are 187.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The unnamed stream is closed at the end of the statement, so the whole file is on disk before
  // it is served.
  std::ofstream(folder + "release/big.bin", std::ios::binary) << bytes;
  Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
  crc.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  tools::TLoopbackCentre::TOptions options;
  options.cert_file = files.server_cert;
  options.key_file = files.server_key;
  options.files_folder = folder + "release/";
  tools::TLoopbackCentre centre(options);
  const std::string url = "https://localhost:" + std::to_string(centre.Port()) + "/";
  // Written after the centre has started, since the URL holds its port. Size and checksum come
  // from the bytes in memory. The checksum is padded to eight upper-case hex digits, as in
  // "00001A2B", and version 99.0 is higher than the 2.6.0 set below, so there is an update to
  // fetch.
  std::ofstream(folder + "release/Tavrix-Server.xml")
      << "<u><product version=\"99.0\"><servers><server url=\"" << url
      << "\"/></servers><files><file name=\"big.bin\" size=\"" << bytes.size() << "\" crc=\""
      << Poco::format("%08X", static_cast<unsigned>(crc.checksum()))
      << "\"/></files></product></u>";
  std::vector<double> ours;
  std::vector<double> floor;
  for (int round = 0; round < rounds; ++round) {
    // Made anew and removed in each round, so that a file left by the round before cannot spare
    // the thread its download.
    Poco::File(folder + "station").createDirectories();
    TNewVersionThread check;
    check.AppPath = folder + "station/";
    check.CAFile = files.ca_cert;
    check.SetURL(url);
    check.Soubor = "Tavrix-Server.xml";
    check.AppVer = "2.6.0";
    int result = -1;
    // Keeps the code the check ends with; the test after the run accepts kUpdateReady alone, so a
    // failed check cannot pass for a fast one.
    check.ProcVysledek = [&](bool, int code, const std::string&) { result = code; };
    auto start = Clock::now();
    // Called directly, not started as a thread, so the check runs here and the time covers all of
    // it.
    check.Execute();
    ours.push_back(Seconds(start));
    if (result != kUpdateReady)
      throw std::runtime_error("the check ended with " + std::to_string(result));
    Poco::File(folder + "station").remove(true);

    start = Clock::now();
    // A new session per round, made after the clock has started, so that the floor pays for its
    // own connection and TLS handshake.
    Poco::Net::HTTPSClientSession session("localhost", centre.Port(),
                                          update::ClientContext(files.ca_cert));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/big.bin",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    Poco::FileOutputStream out(folder + "bare.bin");
    Poco::StreamCopier::copyStream(body, out, 64 * 1024);
    // Closing before the time is taken counts the writing of the last buffered bytes.
    out.close();
    floor.push_back(Seconds(start));
  }
  std::printf("checked download of %zu MB over HTTPS on loopback, %d rounds:\n",
              download_bytes / (1024 * 1024), rounds);
  std::printf("  TNewVersionThread (manifest, size, CRC-32, rename): %.2f s (runs:", Median(ours));
  for (double s : ours) std::printf(" %.2f", s);
  std::printf(")\n  bare Poco GET to a file                          : %.2f s (runs:",
              Median(floor));
  for (double s : floor) std::printf(" %.2f", s);
  std::printf(")\n  ratio (median): %.2f (target <= 1.3)\n", Median(ours) / Median(floor));
  Poco::File(folder).remove(true);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // atoi gives 0 for text that is not a number, and max turns this into 1, so at least one round
    // runs and Median has a value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (argc > 2) inspection_count = std::max(1, std::atoi(argv[2]));
    // Megabytes to bytes: 50 << 20 is 52,428,800. The lower bound of 1 is applied before the cast,
    // since a negative number would become a huge size.
    if (argc > 3) download_bytes = static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) << 20;
    // An exception here skips the download bench as well and ends the program with code 1.
    ExportBench(rounds);
    DownloadBench(rounds);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "background_bench: %s\n", error.what());
    return 1;
  }
}
