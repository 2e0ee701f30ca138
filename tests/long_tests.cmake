# Read by ctest after the discovered tests: the longest tests get a cost, so that a
# parallel run starts them first instead of leaving one of them running alone at the end.
# ctest learns real costs only from an earlier run in the same tree, which a fresh CI
# clone lacks. The figures are seconds at `ctest -j 2` on two cores (the larger of the
# release and the sanitizer run); only their order matters, and a name that no longer
# exists is ignored. The two tests of tests/CMakeLists.txt itself get theirs there.
set(crdforge_long_tests
  CelDifferential.CompiledRulesAgreeWithTheEvaluator 60
  DebianChecks.BuildingInAnotherFolderGivesTheSamePackage 40
  KubernetesSemantics.EveryCorpusFileLoadsInBothValidators 38
  FileFaults.SignalDuringWritingLeavesEachFileOldOrNewAndNoTemporaryFile 28
  ToJson.ReadsRealManifestsAsKubectlDoes 19
  Readme.SourceTreeCommandsBuildAndInstall 7
  NameCost.LongValuesInTheNamesOfManyVersionsCostTheirLengthOnce 12
  EditorMessages.EveryRefusalOfABrokenRuleNamesItsMessage 8
  KubernetesSemantics.CustomResourcesGetTheApiServersVerdicts 7
  KubernetesSemantics.TheRootFlagChangesNoByte 6
  HostileBody.GzipBombStaysInBoundedMemory 6
  CorpusCatalog.BuildsTheCatalogAndValidatesResourcesThroughATemplate 6
  KubernetesCost.ManyRequiredFieldsAndManyRulesOverManyFieldsTakeLinearTime 5
  ValueBuilder.ADocumentAddsToTheBudgetWhatItsTreeWouldToTheByte 4
  JsonTextDepth.TenThousandLevelsAreWritten 4)
list(LENGTH crdforge_long_tests count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR next "${i} + 1")
  list(GET crdforge_long_tests ${i} name)
  list(GET crdforge_long_tests ${next} cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
