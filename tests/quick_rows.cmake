# The end-to-end rows of the quick test loop (scripts/test --quick): each tool's whole run on
# the simulator, a refused command line, and a trace made into a dump.
set_tests_properties(
  Types/ChipputTypeTest.ProgramsAndVerifiesEachType/Chip27256
  Types/ReadToolsTypeTest.ChipgetReadsEachTypeIntoAnEqualFile/Chip27256
  Types/ReadToolsTypeTest.ChipchkFindsEachBlankType/Chip27256
  StartupTest.EachToolShowsItsUsageTextByteForByte
  VcdTest.ChipputTraceBecomesADumpWithItsEdgesInPlace
  PROPERTIES LABELS "e2e;quick")
