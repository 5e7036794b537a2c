// (a*)*b against 25 a's: a backtracking matcher that tries every way of
// splitting the a's between the two stars before it gives up takes 2^25
// attempts; a matcher that first looks for the b needed by every match
// ends at once.
var A25 = 'aaaaaaaaaaaaaaaaaaaaaaaaa';
function run() {
  return /(a*)*b/.test(A25) + ' ' + A25.length;
}
