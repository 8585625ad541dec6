#pragma once
// A `.uproject` of the size and shape the editor writes, for the benchmarks that stamp and
// register project files.

namespace orlix::sample {

inline constexpr const char* kUprojectText = R"({
	"FileVersion": 3,
	"EngineAssociation": "5.3",
	"Category": "",
	"Description": "",
	"Modules": [
		{
			"Name": "Demo",
			"Type": "Runtime",
			"LoadingPhase": "Default",
			"AdditionalDependencies": [
				"Engine",
				"CoreUObject"
			]
		}
	],
	"Plugins": [
		{
			"Name": "ModelingToolsEditorMode",
			"Enabled": true,
			"TargetAllowList": [
				"Editor"
			]
		},
		{
			"Name": "OrlixLink",
			"Enabled": true
		}
	],
	"TargetPlatforms": [
		"Windows"
	]
}
)";

}  // namespace orlix::sample
