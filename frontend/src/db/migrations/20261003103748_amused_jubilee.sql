CREATE TABLE `media_file_locators` (
	`account_id` text NOT NULL,
	`project_id` text NOT NULL,
	`media_id` text NOT NULL,
	`path` text NOT NULL,
	`updated_at` integer NOT NULL,
	PRIMARY KEY(`account_id`, `project_id`, `media_id`)
);
--> statement-breakpoint
CREATE INDEX `idx_media_file_locators_account_project` ON `media_file_locators` (`account_id`,`project_id`);
