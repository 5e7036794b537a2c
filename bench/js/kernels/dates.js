// Dates: time values from calendar fields, their fields read back, setters
// carrying across month and year ends, in UTC so every engine agrees.
function run() {
  var check = 0;
  for (var i = 0; i < 20000; i++) {
    var year = 1900 + (i % 250), month = (i * 7) % 30 - 3, day = (i * 13) % 35;
    var t = Date.UTC(year, month, day, i % 26, i % 61, i % 59, i % 1000);
    var d = new Date(t);
    check = (check + d.getUTCFullYear() + d.getUTCMonth() * 31 + d.getUTCDate() + d.getUTCDay() +
             d.getUTCHours() + d.getUTCMinutes()) | 0;
    d.setUTCDate(d.getUTCDate() + 40);
    d.setUTCMonth(d.getUTCMonth() - 14, 0);
    check = (check + d.getUTCDate() + d.getUTCMonth() + (d.getTime() / 86400000 | 0)) | 0;
  }
  return check;
}
